/*
 * Lays out messages with attachments through the fixture and compares the resulting rectangles
 * with sizes worked out from the renderer's paddings and the DPI and fitting helpers, so most
 * expected sizes follow the current scale. The card and location texts come from static functions
 * of TMsgRender and need no layout pass.
 */
#include "msg_render_fixture.h"

#include "foundation/message_ops.h"
#include "foundation/picture_files.h"

namespace torva::test
{
namespace
{

class AttachLayout : public RenderFixture
{
protected:
    // Sets the message flag of each attachment's kind along with the list, so that flags and
    // attachments agree.
    static TMessageVK With(std::vector<TAttachmentVK> attachments, const QString &body = "")
    {
        TMessageVK m = Msg(body);
        m.Attachments = std::move(attachments);
        for (const TAttachmentVK &a : m.Attachments)
            m.Flags |= AttachKindToMsgFlag(a.Kind());
        return m;
    }
    static TAttachmentVK Photo(int w, int h)
    {
        TAttachmentVK a = NewAttachment(kAttachPhoto);
        auto *p = a.As<TAttachPhoto>();
        p->Width = w;
        p->Height = h;
        p->Photo604 = p->Photo130 = p->Photo75 = p->Photo807 = "https://pp.example/a.jpg";
        return a;
    }
    // FitSize changes w and h in place; they are this helper's own copies, so the caller's values
    // stay as they were.
    static QSize Fitted(uint32_t flag, int w, int h)
    {
        FitSize(MediaMaxWidth(flag), w, h, false);
        return QSize(w, h);
    }
};

TEST_F(AttachLayout, ItemsStackWithTheirSpacing)
{
    const int pl = render->PadLarge;
    const int ps = render->PadSmall;
    const QSize p1 = Fitted(kMsgAttachPhoto, 300, 200);
    const QSize p2 = Fitted(kMsgAttachPhoto, 100, 80);
    TMessageVK two = With({Photo(300, 200), Photo(100, 80)});
    TRenderPass pass = Layout(two, QRect(0, 0, 800, 2000));
    // Each photo has PadLarge above it. Three PadSmall follow the first and one follows the last,
    // so with paddings of 8 and 4 the gap between the photos would be 12 + 8 = 20. The rectangle
    // has the first photo's width, while AttachWidth holds that of the last.
    EXPECT_EQ(pass.AttachRect,
              QRect(0, 0, p1.width(), pl + p1.height() + 3 * ps + pl + p2.height() + ps));
    EXPECT_EQ(pass.AttachWidth, p2.width());

    TAttachmentVK gift = NewAttachment(kAttachGift);
    gift.As<TAttachGift>()->Thumb256 = gift.As<TAttachGift>()->Thumb96 =
        gift.As<TAttachGift>()->Thumb48 = "https://pp.example/gift.png";
    TMessageVK giftOnly = With({gift});
    const int side = MediaMaxWidth(kMsgAttachGift);
    pass = Layout(giftOnly, QRect(0, 0, 800, 2000));
    EXPECT_EQ(pass.AttachRect.height(), pl + ScaleByDpi(28) + side + ps);

    TAttachmentVK audio = NewAttachment(kAttachAudio);
    audio.As<TAttachAudio>()->Artist = "An artist with a rather long name for a card";
    audio.As<TAttachAudio>()->Title = "Title";
    audio.As<TAttachAudio>()->Duration = 200;
    TMessageVK audioMsg = With({audio});
    pass = Layout(audioMsg, QRect(0, 0, 120, 2000));
    // The long artist name must not push the card past the 120 pixels of the area.
    EXPECT_EQ(pass.AttachRect, QRect(0, 0, 120, pl + ScaleByDpi(50) + ps));
}

TEST_F(AttachLayout, VideoPicturesFitTheWidthOfTheDpiClass)
{
    for (const int ppi : {96, 192}) {
        SCOPED_TRACE(ppi);
        // The renderer is restarted for each density, and paddings and fitted sizes are read only
        // afterwards so that they belong to the new scale.
        Stop();
        Start(ppi);
        TAttachmentVK video = NewAttachment(kAttachVideo);
        video.As<TAttachVideo>()->Photo320 = video.As<TAttachVideo>()->Photo640 =
            video.As<TAttachVideo>()->Photo130 = "https://pp.example/v.jpg";
        video.As<TAttachVideo>()->Title = "Clip";
        TMessageVK msg = With({video});
        const QSize picture = Fitted(kMsgAttachVideo, 640, 480);
        const TRenderPass pass = Layout(msg, QRect(0, 0, 2000, 4000));
        EXPECT_EQ(pass.AttachRect.size(),
                  QSize(picture.width(),
                        render->PadLarge + ScaleByDpi(50) + picture.height() + render->PadSmall));
    }
}

TEST_F(AttachLayout, CardTexts)
{
    TAttachmentVK wall = NewAttachment(kAttachWall);
    TAttachmentVK numbered = NewAttachment(kAttachWall);
    numbered.As<TAttachWall>()->Id = 12;
    TAttachmentVK video = NewAttachment(kAttachVideo);
    video.As<TAttachVideo>()->Title = "  \t";
    video.As<TAttachVideo>()->Views = 5;
    TAttachmentVK link = NewAttachment(kAttachLink);
    link.As<TAttachLink>()->Url = "https://news.example.org/a/b";
    link.As<TAttachLink>()->Title = " Headline ";
    struct Case {
        const char *what;
        TAttachmentVK attach;
        QString t1, t2;
    };
    // A title of only blanks counts as missing and gives the fallback, a link title is trimmed,
    // and the second line of a link is the host of its address.
    const Case cases[] = {
        {"wall post without text or id", wall, "<empty post>", "Wall post"},
        {"wall post with an id", numbered, "Wall post", "Wall post"},
        {"blank video title", video, "Video", PluralText(5, "1=view|2=views|5=views|0=views")},
        {"link", link, "Headline", "news.example.org"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QString t1, t2, t3;
        TMsgRender::GetCardTexts(c.attach, t1, t2, t3);
        EXPECT_EQ(t1, c.t1);
        EXPECT_EQ(t2, c.t2);
    }

    struct GeoCase {
        TGeoDataVK geo;
        QString t1, t2;
    };
    // The place is compared with "Paris, France" without regard to case: an equal one leaves the
    // second line empty, a different one keeps the address there. With no city the country stands
    // alone, without a leading comma.
    const GeoCase geoCases[] = {
        {{1, 2, "Paris", "France", "paris, france"}, "paris, france", ""},
        {{1, 2, "Paris", "France", "Louvre"}, "Louvre", "Paris, France"},
        {{1, 2, "", "France", ""}, "Location", "France"},
    };
    for (const GeoCase &c : geoCases) {
        QString t1, t2, t3;
        TMsgRender::GetLocationTexts(c.geo, t1, t2, t3);
        EXPECT_EQ(t1, c.t1);
        EXPECT_EQ(t2, c.t2);
        EXPECT_FALSE(t3.isEmpty());
    }
}

} // namespace
} // namespace torva::test
