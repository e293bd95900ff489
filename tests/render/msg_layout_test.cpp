/*
 * Checks the sizes the renderer gives to messages, rows and bubble areas against values worked out
 * here from font metrics, emoji cells and scaled paddings. Several tests build a message, run
 * Layout on it and compare TextRect, AttachRect or FwdRect; others call the geometry functions
 * directly. The expected values repeat the renderer's arithmetic, so a changed padding or font
 * size has to be changed here as well. The last test ties measuring to painting by running both
 * over the same messages.
 */
#include "msg_render_fixture.h"

#include "foundation/display_format.h"
#include "foundation/dpi_metrics.h"
#include "foundation/message_ops.h"
#include "foundation/picture_files.h"
#include "foundation/time_utils.h"

#include <QLocale>

namespace torva::test
{
namespace
{

using MessageLayout = RenderFixture;

// Takes UTF-32 so that a character beyond the 16-bit range, such as U+1F600, can be written as one
// value; in the QString it becomes a surrogate pair.
QString U(const char32_t *s)
{
    return QString::fromUcs4(s);
}

TAttachmentVK Photo(int w, int h, const QString &url = "https://pp.example/p.jpg")
{
    TAttachmentVK a = NewAttachment(kAttachPhoto);
    auto *p = a.As<TAttachPhoto>();
    p->Id = 7;
    p->Width = w;
    p->Height = h;
    p->Photo604 = url;
    p->Photo130 = url;
    p->Photo75 = url;
    p->Photo807 = url;
    p->Photo1280 = url;
    return a;
}

class MessageLayoutText : public MessageLayout
{
protected:
    int LineH() const
    {
        return std::max(TextMetrics().height(), EmojiMan->GetEmojiSize(0, false).height());
    }
    // The width includes 4 scaled pixels of room beside the digits. The pattern is fixed to HH:mm,
    // so this fits only tests that run under that time format.
    int TimeW(int64_t date) const
    {
        return TimeMetrics().horizontalAdvance(
                   FormatDateTimePattern("HH:mm", UnixSecToDateTime(date, true))) +
               ScaleByDpi(4);
    }
};

// Where the time goes: onto a single line, onto the last line when there is room before the
// widest line's end, else onto a line of its own.
TEST_F(MessageLayoutText, TheTimeStampJoinsTheLastLineOrTakesItsOwn)
{
    const int timeW = TimeW(1700000000);
    const int pad2 = 2 * render->PadSmall;
    const int lineH = LineH();
    const int timeH = TimeMetrics().height();
    const QString longLine = "wwwwwwwwww wwwwwwwwww";
    const int longW = TW(longLine);
    struct Case {
        const char *what;
        QString body;
        int width;
        QSize expected;
    };
    // The view is 5 pixels wider than the long line, less than the time needs. After the short
    // "ab" the time still fits within the long line's width and adds nothing; after a second long
    // line it drops to its own row, and timeH takes the place of both paddings. In the last case
    // the width is one pixel short of text plus time, which is enough to push the time down.
    const Case cases[] = {
        {"one line", "Hello there", 600, QSize(TW("Hello there") + timeW, lineH + pad2)},
        {"last line short", longLine + "\nab", longW + 5, QSize(longW, 2 * lineH + pad2)},
        {"last line too long", longLine + "\n" + longLine, longW + 5,
         QSize(longW + 0, 2 * lineH + timeH)},
        {"one line without room", longLine, longW + timeW - 1, QSize(longW, lineH + timeH)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TMessageVK msg = Msg(c.body);
        const TRenderPass pass = Layout(msg, QRect(0, 0, c.width, 1000));
        EXPECT_EQ(pass.TextRect, QRect(QPoint(0, 0), c.expected));
    }
}

// The bubble's time takes the locale's short time without seconds, also where the locale's
// short format carries them (C, as on minimal installs), so it widens no bubble.
TEST_F(MessageLayoutText, TheTimeStampHasNoSecondsInAnyLocale)
{
    struct Case {
        const char *locale;
        const char *shown;
    };
    for (const Case c : {Case{"C", "HH:mm"}, Case{"C.UTF-8", "HH:mm"}, Case{"en_US", "h:mm AP"},
                         Case{"ru_RU", "HH:mm"}, Case{"de_DE", "HH:mm"}}) {
        SCOPED_TRACE(c.locale);
        // The renderer reads this global format while laying out, so it has to be set before
        // Layout. TimeW cannot be used here because en_US shows 12-hour time.
        VeltoWork.FmtSettings.ShortTimeFormat =
            LocaleShortTimeFormat(QLocale(QString::fromLatin1(c.locale)));
        TMessageVK msg = Msg("Hello there");
        const int timeW =
            TimeMetrics().horizontalAdvance(FormatDateTimePattern(
                QString::fromLatin1(c.shown), UnixSecToDateTime(msg.Date, true))) +
            ScaleByDpi(4);
        EXPECT_EQ(Layout(msg, QRect(0, 0, 600, 1000)).TextRect.width(),
                  TW("Hello there") + timeW);
    }
}

// Emoji-only text uses the large cells; a short text with an emoji recognises it even without
// the message's emoji flag and uses the small ones.
TEST_F(MessageLayoutText, EmojiCellsByContent)
{
    const QString grin = U(U"\U0001F600");
    const QSize large = EmojiMan->GetEmojiSize(1, false);
    const QSize small = EmojiMan->GetEmojiSize(0, false);
    const int timeW = TimeW(1700000000);
    TMessageVK three = Msg(grin + grin + grin);
    EXPECT_EQ(Layout(three, QRect(0, 0, 600, 1000)).TextRect.size(),
              QSize(3 * large.width() + timeW,
                    std::max(large.height(), TextMetrics().height()) + 2 * render->PadSmall));
    TMessageVK mixed = Msg("ab" + grin);
    EXPECT_EQ(Layout(mixed, QRect(0, 0, 600, 1000)).TextRect.size(),
              QSize(W("ab") + small.width() + timeW, LineH() + 2 * render->PadSmall));
}

TEST_F(MessageLayoutText, DeletedMessagesShowTheNoticeAndTheTimeOnly)
{
    TMessageVK msg = Msg("secret text that was here", kMsgDeleted);
    msg.Attachments.push_back(Photo(400, 300));
    msg.Flags |= kMsgAttachPhoto;
    const int w = TokensW("Message deleted", Metrics(ScaleByDpi(14), false, true));
    const TRenderPass pass = Layout(msg, QRect(0, 0, 600, 1000));
    EXPECT_EQ(pass.TextRect.size(), QSize(w + TimeW(msg.Date), LineH() + 2 * render->PadSmall));
    EXPECT_TRUE(pass.AttachRect.isEmpty());
}

// Text and a photo are measured twice so that the bubble is as narrow as the wider of the two.
TEST_F(MessageLayoutText, TextWithAPhotoTakesTheWiderOfTheTwo)
{
    UseProgramSkin();
    TMessageVK msg = Msg("short");
    msg.Attachments.push_back(Photo(200, 100));
    msg.Flags |= kMsgAttachPhoto;
    // FitSize changes pw and ph in place, so pw is afterwards the width the photo is shown at.
    int pw = 200, ph = 100;
    FitSize(MediaMaxWidth(kMsgAttachPhoto), pw, ph, false);
    const TMsgRow row{kRowMessage, &msg};
    QRect area(0, 0, 800, render->GetRowHeight(kRowMessage, false));
    QRect bubble;
    render->MeasureMessage(bubble, *canvas, area, row);
    QRect inner = bubble;
    render->AdjustHorz(row, inner, true, true);
    EXPECT_EQ(inner.width(), std::max(pw, W("short")));
}

TEST_F(MessageLayoutText, ForwardedMessagesAreSpacedByWhatIsAbove)
{
    for (const bool withBody : {false, true}) {
        SCOPED_TRACE(withBody);
        TMessageVK msg = Msg(withBody ? "look" : "");
        msg.Flags |= kMsgHasForwards;
        msg.Forwards = {Msg("first"), Msg("second")};
        msg.Forwards[0].SenderName = "Ann";
        msg.Forwards[1].SenderName = "Bob";
        const TRenderPass pass = Layout(msg, QRect(0, 0, 600, 1000));
        const int header = ScaleByDpi(8) + AvatarSizeMid();
        const int nested = LineH();
        // At 96 DPI the gaps come to 8 + 8 = 16 under a body and 4 + 8 = 12 without one; each
        // forward adds its header, 8 plus the avatar, and one line of text.
        const int firstGap = withBody ? ScaleByDpi(8) : ScaleByDpi(4);
        EXPECT_EQ(pass.FwdRect.height(), firstGap + ScaleByDpi(8) + 2 * (header + nested));
        EXPECT_EQ(pass.FwdRect.top(), withBody ? LineH() : 0);
        EXPECT_EQ(pass.FwdRect.left(), ScaleByDpi(10));
    }
}

// Nested forwards in a view too narrow for them put each cluster on a line of its own, and
// still end.
TEST_F(MessageLayoutText, NegativeInnerWidthsStillEnd)
{
    TMessageVK msg = Msg("outer");
    TMessageVK *level = &msg;
    // Each forward is indented by 10 scaled pixels, as the test above shows, so at 96 DPI the 200
    // pixels are used up after 20 of the 64 levels and the inner widths below that are negative.
    // level points into the vector just assigned, which is not reallocated afterwards, so the
    // pointer stays valid.
    for (int depth = 0; depth < 64; ++depth) {
        level->Flags |= kMsgHasForwards;
        level->Forwards = {Msg("abc")};
        level = &level->Forwards[0];
    }
    const TRenderPass pass = Layout(msg, QRect(0, 0, 200, 1000));
    // The bound stands for three lines a level, one per letter of abc: 192 line heights.
    EXPECT_GT(pass.TextRect.height(), 64 * 3 * TextMetrics().height());
}

TEST_F(MessageLayout, RowHeightsAndBubbleAreas)
{
    const int mid = AvatarSizeMid();
    EXPECT_EQ(render->GetRowHeight(kRowLoadMore, false), ScaleByDpi(44));
    EXPECT_EQ(render->GetRowHeight(kRowDate, true), ScaleByDpi(44));
    EXPECT_EQ(render->GetRowHeight(kRowMessage, true), mid);
    EXPECT_EQ(render->GetRowHeight(kRowMessage, false), mid + 2 * ScaleByDpi(6));
    EXPECT_EQ(render->GetRowHeight(9, false), 0);

    struct Case {
        bool avatars;
        bool compact;
        bool right;
        QRect area;
        QRect avatar;
    };
    const int e = mid + 2 * ScaleByDpi(6);
    // The area stands on the bottom of the 200-pixel rectangle. Without avatars it spans 500 - 10
    // = 490 and the avatar is an empty rectangle; with them a column of mid is kept free on both
    // sides, and the right flag moves only the avatar, not the area.
    const Case cases[] = {
        {false, false, false, QRect(10, 200 - e, 490, e), QRect(10, 200 - ScaleByDpi(6), 0, 0)},
        {true, false, false, QRect(10 + mid, 200 - e, 500 - 10 - 2 * mid, e),
         QRect(10, 200 - ScaleByDpi(6) - mid, mid, mid)},
        {true, true, true, QRect(10 + mid, 200 - mid, 500 - 10 - 2 * mid, mid),
         QRect(500 - mid, 200 - mid, mid, mid)},
    };
    for (const Case &c : cases) {
        options.Opts.MsgAvatars.Value = c.avatars;
        QRect area, avatar;
        render->GetBubbleArea(area, QRect(0, 0, 500, 200), 10, c.compact, &avatar, c.right);
        EXPECT_EQ(area, c.area);
        EXPECT_EQ(avatar, c.avatar);
        // The avatar is optional: passing null must give the same area.
        render->GetBubbleArea(area, QRect(0, 0, 500, 200), 10, c.compact, nullptr, c.right);
        EXPECT_EQ(area, c.area);
    }
}

// With avatars the bubble keeps the tails' room on both sides, else 4 px each.
TEST_F(MessageLayout, SideRoomByTheAvatarsOption)
{
    UseProgramSkin();
    TMessageVK msg = Msg("x");
    const TMsgRow row{kRowMessage, &msg};
    options.Opts.MsgAvatars.Value = false;
    QRect r(0, 0, 400, 100);
    render->AdjustHorz(row, r, true, false);
    EXPECT_EQ(r, QRect(ScaleByDpi(4), 0, 400 - 2 * ScaleByDpi(4), 100));
    options.Opts.MsgAvatars.Value = true;
    r = QRect(0, 0, 400, 100);
    render->AdjustHorz(row, r, true, false);
    const int in = MirnSkin->GetSkinRect(&MirnSkin->TailIn).width();
    const int out = MirnSkin->GetSkinRect(&MirnSkin->TailOut).width();
    EXPECT_EQ(r, QRect(in, 0, 400 - in - out, 100));
    // With false the same call gives the room back, so the rectangle returns to where it began.
    render->AdjustHorz(row, r, false, false);
    EXPECT_EQ(r, QRect(0, 0, 400, 100));
}

// Measuring and painting run the same pass: the painted bounds equal the measured ones for a
// mixed set of messages.
TEST_F(MessageLayout, PaintingLaysOutWhatMeasuringMeasured)
{
    UseProgramSkin();
    const QString grin = U(U"\U0001F600");
    // The bodies cover wrapping, links, emoji cells, style marks (characters 1 and 2), a word
    // wider than the bubble, combining marks, characters of two UTF-16 units and both kinds of
    // line break.
    const QStringList bodies = {
        "Hi",
        "A longer message that wraps across a few lines in a bubble of modest width, with a "
        "link https://example.org/some/path?q=1 and mail@example.org inside.",
        grin + grin,
        "ab" + grin + " cd",
        QString(QChar(1)) + "bold" + QChar(1) + " and " + QChar(2) + "italic" + QChar(2),
        "Supercalifragilisticexpialidociouswordthatislongerthanthebubble",
        U(U"\u0939\u093F\u0928\u094D\u0926\u0940 e\u0301te \U0001D400\U0001D400"),
        "line one\nline two\r\nline three",
    };
    for (const QString &body : bodies) {
        for (const int width : {120, 300}) {
            SCOPED_TRACE(body.toStdString() + " @" + std::to_string(width));
            TMessageVK msg = Msg(body);
            msg.ChatId = 3;
            msg.SenderName = "Someone";
            TRenderPass measure;
            InitRenderPass(measure, 1, false, msg.Flags);
            render->LayoutMessage(*canvas, QRect(5, 5, width, 800), &msg, measure);
            // The pass carries the results, so painting gets a fresh one; mode 1 measures and mode
            // 0 paints. Starting at (5, 5) would also reveal an offset applied in one mode only.
            TRenderPass paint;
            InitRenderPass(paint, 0, false, msg.Flags);
            render->LayoutMessage(*canvas, QRect(5, 5, width, 800), &msg, paint);
            EXPECT_EQ(paint.TextRect, measure.TextRect);
        }
    }
}

} // namespace
} // namespace torva::test
