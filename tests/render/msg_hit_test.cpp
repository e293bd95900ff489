/*
 * Tests what lies under a point of a laid-out message and which text a drag selects. Both go
 * through a render pass that carries the point or the drag rectangle: the layout walks the
 * message, and the answer comes back in the info structure or in the selection stored on the
 * message. Where a spot depends on the layout, a first Layout call supplies the rectangles and a
 * second pass probes inside them.
 */
#include "msg_render_fixture.h"

#include "foundation/message_ops.h"

namespace torva::test
{
namespace
{

class MessageHit : public RenderFixture
{
protected:
    int LineH() const
    {
        return std::max(TextMetrics().height(), EmojiMan->GetEmojiSize(0, false).height());
    }

    // The pass keeps a pointer to info and the layout fills it in, so info has to exist before the
    // pass is set up and is read only after the layout.
    TMsgItemInfo HitAt(TMessageVK &msg, const QRect &rect, QPoint point)
    {
        TMsgItemInfo info;
        TRenderPass pass;
        InitRenderPassHit(pass, 1, point, true, &info, false, msg.Flags, nullptr);
        render->LayoutMessage(*canvas, rect, &msg, pass);
        return info;
    }

    // Tracks a drag over the message laid out at (0, 0) and returns the selected text.
    QString Drag(TMessageVK &msg, QPoint from, QPoint to)
    {
        ClearSelection(msg);
        TTextSelection sel;
        sel.Active = true;
        sel.ReverseX = to.x() < from.x();
        sel.ReverseY = to.y() < from.y();
        sel.Rect = QRect(from, to).normalized();
        TRenderPass pass;
        InitRenderPassAt(pass, 0, QPoint(-1, -1), false, msg.Flags, &sel);
        render->LayoutMessage(*canvas, QRect(0, 0, 600, 800), &msg, pass);
        return GetSelectedText(msg);
    }
};

TAttachmentVK PhotoAttachment()
{
    TAttachmentVK a = NewAttachment(kAttachPhoto);
    auto *p = a.As<TAttachPhoto>();
    p->Width = 200;
    p->Height = 150;
    p->Photo604 = p->Photo130 = p->Photo75 = p->Photo807 = "https://pp.example/fwd.jpg";
    return a;
}

TEST_F(MessageHit, TheFirstItemUnderThePointAnswers)
{
    const QString link = "https://example.org/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
    TMessageVK linkMsg = Msg("see " + link);
    // Too narrow for the link, which therefore runs over several lines; the point lies in the
    // second line, yet the token reported must carry the whole address.
    const int width = W(link) * 2 / 3;
    TMsgItemInfo info = HitAt(linkMsg, QRect(0, 0, width, 800), QPoint(3, LineH() + 3));
    EXPECT_EQ(info.Kind, 1);
    EXPECT_EQ(info.Token.TokenKind, tkLink);
    EXPECT_EQ(info.Token.UriKind, uri_Https);
    EXPECT_EQ(info.Token.Text, link);
    EXPECT_NE(info.Token.Cursor, 0);

    TMessageVK fwdMsg = Msg("");
    fwdMsg.Flags |= kMsgHasForwards;
    fwdMsg.Forwards = {Msg("")};
    fwdMsg.Forwards[0].Attachments = {PhotoAttachment()};
    fwdMsg.Forwards[0].Flags |= kMsgAttachPhoto;
    // Laid out once to learn where the forwards end. The point is then PadSmall + 3 above that
    // edge, which puts it past the bottom spacing and inside the photo.
    TRenderPass pass = Layout(fwdMsg, QRect(0, 0, 600, 800));
    info = HitAt(fwdMsg, QRect(0, 0, 600, 800),
                 QPoint(pass.FwdRect.left() + 5, pass.FwdRect.bottom() - render->PadSmall - 3));
    EXPECT_EQ(info.Kind, 2);
    // The result points into the message itself, not to a copy, so it stays usable only as long as
    // these vectors are left alone.
    EXPECT_EQ(info.Attach, &fwdMsg.Forwards[0].Attachments[0]);
    EXPECT_EQ(info.AttachRec, fwdMsg.Forwards[0].Attachments[0].As<TAttachPhoto>());

    TMessageVK geoMsg = Msg("here");
    geoMsg.Flags |= kMsgHasGeo;
    geoMsg.Geo = TGeoDataVK{55.75, 37.62, "Moscow", "Russia", "Red Square"};
    pass = Layout(geoMsg, QRect(0, 0, 600, 800));
    info = HitAt(geoMsg, QRect(0, 0, 600, 800),
                 QPoint(5, pass.AttachRect.bottom() - render->PadSmall - 3));
    EXPECT_EQ(info.Kind, 3);
    EXPECT_EQ(info.Geo, &*geoMsg.Geo);
    EXPECT_EQ(info.GeoRec, &*geoMsg.Geo);

    // The sender name and the time claim nothing.
    TMessageVK group = Msg("hi");
    group.ChatId = 4;
    group.SenderName = "Someone with a name";
    pass = Layout(group, QRect(0, 0, 600, 800));
    EXPECT_EQ(HitAt(group, QRect(0, 0, 600, 800), QPoint(W("hi") + 40, 3)).Kind, 0);
    EXPECT_EQ(HitAt(group, QRect(0, 0, 600, 800), QPoint(598, pass.TextRect.bottom() - 2)).Kind, 0);
}

TEST_F(MessageHit, APointInThePaddingFindsNothing)
{
    UseProgramSkin();
    TMessageVK msg = Msg("word");
    const TMsgRow row{kRowMessage, &msg};
    QRect bubble;
    render->MeasureMessage(bubble, *canvas, QRect(0, 0, 600, 40), row);
    QRect inner = bubble;
    render->GetInnerRect(row, inner);
    TMsgItemInfo info;
    render->HitTestMessage(*canvas, bubble, inner.topLeft() + QPoint(1, 1), row, info);
    EXPECT_EQ(info.Kind, 1);
    EXPECT_EQ(info.Token.Text, "word");
    // info still holds the word found above, so this call also proves that a miss resets Kind. One
    // pixel left of the inner rectangle is already padding.
    render->HitTestMessage(*canvas, bubble, inner.topLeft() - QPoint(1, 0), row, info);
    EXPECT_EQ(info.Kind, 0);
}

TEST_F(MessageHit, DraggingSelectsWholeTokensAcrossLines)
{
    TMessageVK msg = Msg("alpha beta gamma\ndelta epsilon zeta\neta theta iota");
    const int h = LineH();
    const int betaMid = W("alpha ") + W("beta") / 2;
    const int thetaMid = W("eta ") + W("theta") / 2;
    struct Case {
        const char *what;
        QPoint from, to;
        QString expected;
    };
    // Lines are h high, so h / 2 is the middle of the first line and 2 * h + h / 2 that of the
    // third. A token touched anywhere is taken whole: from the middle of beta to the middle of
    // theta gives everything from beta to theta.
    const Case cases[] = {
        {"down and right",
         {betaMid, h / 2},
         {thetaMid, 2 * h + h / 2},
         "beta gamma\ndelta epsilon zeta\neta theta"},
        {"up and left, same rectangle",
         {thetaMid, 2 * h + h / 2},
         {betaMid, h / 2},
         "beta gamma\ndelta epsilon zeta\neta theta"},
        {"from right of a line's last word",
         {W("alpha beta gamma") + 30, h / 2},
         {thetaMid, 2 * h + h / 2},
         "alpha beta gamma\ndelta epsilon zeta\neta theta"},
        {"the later token wins over the line break's box",
         {1, h + h / 2},
         {W("delta ") + W("epsilon") / 2, h + h / 2 + 1},
         "delta epsilon"},
        {"within one word", {2, 2}, {5, 5}, "alpha"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Drag(msg, c.from, c.to).remove('\r'), QString(c.expected).remove('\r'));
    }
}

TEST_F(MessageHit, PaintingHighlightsTheStoredRange)
{
    TMessageVK msg = Msg("alpha beta");
    // Without a drag in the pass the highlight comes from the range stored on the message; 3 to 3
    // covers beta and leaves alpha plain.
    msg.SelFirst = 3;
    msg.SelLast = 3;
    TRenderPass pass;
    InitRenderPassAt(pass, 0, QPoint(-1, -1), false, msg.Flags, nullptr);
    render->LayoutMessage(*canvas, QRect(0, 0, 600, 100), &msg, pass);
    const QColor highlight = ToQColor(clHighlight);
    EXPECT_EQ(QColor(image.pixel(W("alpha ") + 1, 1)), highlight);
    EXPECT_NE(QColor(image.pixel(1, 1)), highlight);
}

} // namespace
} // namespace torva::test
