/*
 * Paints dialog rows and the empty-list text into off-screen images and checks single pixels,
 * colour extents and areas against geometry rebuilt from the scaled design sizes; two more tests
 * check preview colours and hint texts without painting. The row functions are not handed the
 * skin, the texts or the mute state, so the fixture sets up the shared objects before each test
 * and takes them down after it. A painting test builds a row with Row, passes it to Paint and
 * inspects the picture with At, Extent or SameArea. Mute must come before the paint or hint that
 * should show it.
 */
#include "client/exchanger.h"
#include "client/silence_cache.h"
#include "controls/skin.h"
#include "controls/skin_manager.h"
#include "conversation/dialog_row_paint.h"
#include "foundation/dpi_metrics.h"
#include "foundation/lang_strings.h"
#include "foundation/message_records.h"
#include "foundation/paths.h"
#include "foundation/time_utils.h"
#include "foundation/timers.h"
#include "foundation/vk_constants.h"
#include "foundation/work_record.h"
#include "platform/canvas.h"
#include "platform/default_font.h"
#include "platform/dpi_scale.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>

#include <memory>

namespace
{

constexpr int64_t kUser = 501;
constexpr int64_t kChat = ChatPeerBase + 12;
// In device pixels and not scaled, so the texts get less room as the DPI grows: they start at 70
// at 96 DPI but at 140 at 192 DPI.
constexpr int32_t kWidth = 320;

// The program's skin and texts, and an exchanger whose mute cache the rows read, at one DPI.
class DialogRows : public ::testing::TestWithParam<int32_t>
{
protected:
    void SetUp() override
    {
        // The DPI goes first and the cached sizes are dropped, so that everything loaded or
        // measured afterwards uses this run's parameter and not the one of the test before.
        SetScreenPixelsPerInch(GetParam());
        ClearDpiCache();
        skins = std::make_unique<TSkinMan>();
        ASSERT_TRUE(skins->FindSkins());
        ASSERT_TRUE(skins->LoadSkin(QString()));
        lang = std::make_unique<TLangMan>(GetUIDir());
        lang->ScanLanguages();
        ASSERT_TRUE(lang->LoadLanguage(QString()));
        LangMan = lang.get();
        exchanger = std::make_unique<TExchanger>(timers);
        // The global only borrows the object, which the fixture owns; LangMan is set up in the
        // same way. Both must be in place before the first row is painted or a hint is asked for.
        Exchanger = exchanger.get();
        // The hint test tells a time from a date by these separators: a colon appears only in the
        // time format and a dot only in the date format.
        VeltoWork.FmtSettings.ShortTimeFormat = QStringLiteral("HH:mm");
        VeltoWork.FmtSettings.ShortDateFormat = QStringLiteral("dd.MM.yyyy");
    }

    void TearDown() override
    {
        // Each global is cleared before its object is freed, so it never dangles. The objects go
        // in the reverse order of their creation, and 96 DPI is restored for tests that run later
        // in the same process.
        Exchanger = nullptr;
        exchanger.reset();
        LangMan = nullptr;
        lang.reset();
        skins.reset();
        SetScreenPixelsPerInch(96);
        ClearDpiCache();
    }

    // Message number, date and body are fixed by default, so two pictures differ only by what a
    // test varies. UserId gets the peer id for chats as well.
    static TDialogVK Row(int64_t peer, uint32_t flags, int32_t unread, const QString &body = "hi")
    {
        TDialogVK row;
        row.Kind = kDialogRowConversation;
        row.PeerId = peer;
        row.UserId = peer;
        row.MsgId = 10;
        row.Date = 1700000000;
        row.Flags = flags;
        row.Unread = unread;
        row.Body = body;
        return row;
    }

    QImage Paint(const TDialogVK &row, bool selected, bool collapsed = false) const
    {
        QImage image(kWidth, ScaleByDpi(62), QImage::Format_ARGB32_Premultiplied);
        // The background is laid down first, so a pixel where nothing was drawn reads as
        // ListBackground; the "no bar" and "no badge" cases rely on this.
        image.fill(ToQColor(MirnSkin->ListBackground));
        Canvas canvas(image);
        TDialogRowLook look;
        look.Selected = selected;
        look.Collapsed = collapsed;
        DrawDialogRow(canvas, image.rect(), row, look);
        return image;
    }

    // The row's inner rectangle and its bottom line, from the 96-DPI design scaled to the
    // screen: a row 62 high, inset 4 on the left and 6 at the top and bottom, a 62-wide avatar
    // box and a gap of 4 before the texts.
    static int S(int n) { return ScaleByDpi(n); }
    // At 96 DPI this is x 4, y 6, 316 wide and 50 high, so it reaches the right edge of the image
    // at 320 and ends at y 55.
    static QRect Inner() { return QRect(S(4), S(6), kWidth - S(4), S(62) - 2 * S(6)); }
    static int TextLeft() { return S(4) + S(62) + S(4); }
    static QRect BottomLine()
    {
        const QRect r = Inner();
        // QRect::bottom() is the last row inside the rectangle, hence the + 1. The line is as high
        // as the small avatar and shares its bottom edge with the inner rectangle.
        return QRect(TextLeft(), r.bottom() + 1 - AvatarSizeSmall(), kWidth - TextLeft(),
                     AvatarSizeSmall());
    }
    static QRect IconSquare()
    {
        const QRect r = Inner();
        return QRect(TextLeft(), r.top(), r.height() / 2, r.height() / 2);
    }

    // The smallest rectangle that holds every pixel of a colour in an area; empty when there is
    // none.
    static QRect Extent(const QImage &image, QRgb color, const QRect &area)
    {
        QRect found;
        // Clipping keeps QImage::pixel within the picture when the area reaches beyond it. The
        // comparison below drops the alpha byte, and uniting the initial null rectangle with a
        // pixel gives just that pixel.
        const QRect within = area.intersected(image.rect());
        for (int y = within.top(); y <= within.bottom(); ++y)
            for (int x = within.left(); x <= within.right(); ++x)
                if ((image.pixel(x, y) & 0xFFFFFF) == (color & 0xFFFFFF))
                    found |= QRect(x, y, 1, 1);
        return found;
    }

    static TColor At(const QImage &image, int x, int y)
    {
        const QRgb p = image.pixel(x, y);
        return RGBColor(qRed(p), qGreen(p), qBlue(p));
    }

    // The comparison is exact, so both pictures must have the same format and come from the same
    // DPI; a single differing pixel makes it false.
    static bool SameArea(const QImage &a, const QImage &b, const QRect &area)
    {
        return a.copy(area) == b.copy(area);
    }

    // The time is in Unix seconds, or kForever. The entry lives in this test's own exchanger, so
    // it does not reach the next test.
    void Mute(int64_t peer, int64_t until)
    {
        Exchanger->SilenceCache->SetSilence(peer, until, false);
    }

    // Declared before the exchanger, which is constructed with it, so that it is destroyed after
    // the exchanger.
    TMultiTimers timers;
    std::unique_ptr<TSkinMan> skins;
    std::unique_ptr<TLangMan> lang;
    std::unique_ptr<TExchanger> exchanger;
};

TEST_P(DialogRows, BadgesAndBarsTakeTheirSkinColours)
{
    const TMirnSkin &s = *MirnSkin;
    const QRect b = BottomLine();
    const int small = AvatarSizeSmall();
    struct Case {
        const char *Name;
        uint32_t Flags;
        int32_t Unread;
        bool Selected;
        QPoint Probe;
        TColor Expected;
    };
    // One pixel inside the left and upper edges of the badge square, away from the digits. With a
    // width of 320 the square starts at 320 - small and the probe is at 321 - small.
    const QPoint badge(b.right() - small + 2, b.top() + 1);
    // A bar is probed at the end that nothing covers: at the start when a badge sits on the right,
    // at the end when the sender's small avatar sits on the left.
    const QPoint barStart(b.left() + 1, b.bottom() - 1);
    const QPoint barEnd(b.right() - 1, b.top() + 1);
    const Case cases[] = {
        {"unread badge", kMsgUnread, 5, false, badge, s.ListCounterFill},
        {"unread badge, many", kMsgUnread, 100, false, badge, s.ListCounterFill},
        {"unread badge, selected", kMsgUnread, 99, true, badge, s.ListCounterFillSel},
        {"unread bar", kMsgUnread, 5, false, barStart, s.ListUnreadFill},
        {"unread bar, selected", kMsgUnread, 5, true, barStart, s.ListUnreadFillSel},
        {"own unread bar", kMsgUnread | kMsgOutgoing, 0, false, barEnd, s.ListOwnUnreadFill},
        {"own unread bar, selected", kMsgUnread | kMsgOutgoing, 0, true, barEnd,
         s.ListOwnUnreadFillSel},
        {"read: no bar", 0, 0, false, barEnd, s.ListBackground},
        {"selected background", 0, 0, true, QPoint(1, 1), s.ListSelBackground},
        // Unread flag without a count (the store says all are read): no badge.
        {"no count, no badge", kMsgUnread, 0, false, badge, s.ListBackground},
    };
    for (const Case &c : cases) {
        const QImage image = Paint(Row(kUser, c.Flags, c.Unread), c.Selected);
        EXPECT_EQ(At(image, c.Probe.x(), c.Probe.y()), c.Expected) << c.Name;
    }
}

// The bars and the badge of the bottom line, found by their colours, sit where the scaled insets
// put them: at 192 DPI the line ends 12 pixels above the row's bottom.
TEST_P(DialogRows, TheBottomLineKeepsTheScaledInsets)
{
    const TMirnSkin &s = *MirnSkin;
    const QRect line = BottomLine();
    const int small = AvatarSizeSmall();
    ASSERT_EQ(S(62) - 1 - line.bottom(), S(6));
    struct Case {
        const char *Name;
        uint32_t Flags;
        int32_t Unread;
        TColor Fill;
        QRect Expected;
        QRect SearchedIn;
    };
    const QRect row(0, 0, kWidth, S(62));
    // The badge's white count blends through the unread bar's pale blue: the bar is looked for
    // left of the badge.
    const QRect leftOfBadge(0, 0, kWidth - small, S(62));
    // The first bar stops where the badge begins. The own bar has no badge and runs to the right
    // edge: what its start gains, small / 2 - S(1), is taken off its width.
    const Case cases[] = {
        {"unread bar", kMsgUnread, 5, s.ListUnreadFill,
         QRect(line.left(), line.top(), line.width() - small, small), leftOfBadge},
        {"unread badge", kMsgUnread, 5, s.ListCounterFill,
         QRect(kWidth - small, line.top(), small, small), row},
        // The sender's small avatar overlaps the start of the bar by half its side.
        {"own unread bar", kMsgUnread | kMsgOutgoing, 0, s.ListOwnUnreadFill,
         QRect(line.left() + small / 2 - S(1), line.top(), line.width() - small / 2 + S(1), small),
         row},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        const QImage image = Paint(Row(kUser, c.Flags, c.Unread), false);
        EXPECT_EQ(Extent(image, ToQRgb(c.Fill), c.SearchedIn), c.Expected);
    }
}

// The empty list's text keeps its side insets, also where they make it wrap.
TEST_P(DialogRows, TheEmptyListTextKeepsItsSideInsets)
{
    const QString text = LangText(164);
    QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
    int width = 0;
    {
        // The block ends the measuring canvas before the image is replaced by one of the right
        // size. The font must match the size of the drawn text, or the width below would not force
        // a wrap.
        Canvas measure(image);
        measure.setFont(DefaultFontName(), S(16), false);
        width = measure.textExtent(text).width();
    }
    // One line of it fits only where the insets are not kept.
    const QRect area(0, 0, width + S(10), S(200));
    image = QImage(area.size(), QImage::Format_ARGB32_Premultiplied);
    const QColor background = ToQColor(MirnSkin->ListBackground);
    image.fill(background);
    {
        Canvas canvas(image);
        DrawEmptyListText(canvas, area);
    }
    QRect ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != background.rgb())
                ink |= QRect(x, y, 1, 1);
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_GE(ink.left(), S(10));
    // With a text 200 wide at 96 DPI the area is 210 wide and the insets leave 190, too little for
    // one line; ink may then lie from x 10 to x 199.
    EXPECT_LE(ink.right(), area.right() - S(10));
    EXPECT_GT(ink.height(), S(16)); // more than one line
}

TEST_P(DialogRows, TheFailedMarkStandsLeftOfTheUnreadBadge)
{
    const QRect b = BottomLine();
    const int small = AvatarSizeSmall();
    // The square directly left of the badge, from 320 - 2 * small to 320 - small. The two rows
    // differ only in kMsgFailed, so a change there comes from the mark.
    const QRect markSquare(b.right() + 1 - 2 * small, b.top(), small, small);
    const QImage failed = Paint(Row(kUser, kMsgUnread | kMsgLocal | kMsgFailed, 3), false);
    const QImage sent = Paint(Row(kUser, kMsgUnread | kMsgLocal, 3), false);
    EXPECT_FALSE(SameArea(failed, sent, markSquare));
    // The badge itself stays where it was.
    EXPECT_EQ(At(failed, b.right() - small + 2, b.top() + 1), MirnSkin->ListCounterFill);
}

TEST_P(DialogRows, AMutedChatShowsTheMutedIconInsteadOfTheChatIcon)
{
    // Painted before Mute is called, since the same row shows the other icon afterwards. The muted
    // user serves as reference: equal squares mean that both kinds of peer get the same muted
    // icon.
    const QImage chat = Paint(Row(kChat, 0, 0), false);
    Mute(kChat, TSilenceCache::kForever);
    Mute(kUser, TSilenceCache::kForever);
    const QImage mutedChat = Paint(Row(kChat, 0, 0), false);
    const QImage mutedUser = Paint(Row(kUser, 0, 0), false);
    EXPECT_FALSE(SameArea(chat, mutedChat, IconSquare()));
    EXPECT_TRUE(SameArea(mutedChat, mutedUser, IconSquare()));
}

TEST_P(DialogRows, TheCollapsedListShowsOnlyTheAvatarAndItsMarks)
{
    const QRect r = Inner();
    const QImage unread = Paint(Row(kUser, kMsgUnread, 7), false, true);
    const QImage read = Paint(Row(kUser, 0, 0), false, true);
    const int big = AvatarSizeBig();
    // The big avatar is centred in the 62-wide box horizontally and in the inner rectangle
    // vertically.
    const QRect avatar(r.left() + (S(62) - big) / 2, r.top() + (r.height() - big) / 2, big, big);
    EXPECT_FALSE(SameArea(unread, read, avatar));
    // Nothing right of the avatar box: no name, no preview, no bars.
    const QRect rest(r.left() + S(62) + S(2), 0, kWidth - r.left() - S(62) - S(2), unread.height());
    // The blank picture takes over size and format, because QImage equality also compares the
    // format.
    QImage blank(unread.size(), unread.format());
    blank.fill(ToQColor(MirnSkin->ListBackground));
    EXPECT_TRUE(SameArea(unread, blank, rest));
}

// The factors are 1, 1.5 and 2. At 144 DPI the row is 93 high and its inner part 75, so halved
// sizes are rounded there.
INSTANTIATE_TEST_SUITE_P(Dpi, DialogRows, ::testing::Values(96, 144, 192));

using DialogRowTexts = DialogRows;

TEST_P(DialogRowTexts, PreviewColourFollowsTheRowState)
{
    const TMirnSkin &s = *MirnSkin;
    struct Case {
        const char *Name;
        uint32_t Flags;
        QString Body;
        bool Unread;
        bool Pending;
        TColor Expected;
    };
    // The unread and pending states come from the arguments, not from the flags: "forwards only"
    // has no kMsgUnread and still expects the unread colour. A deleted photo counts as text,
    // although its body is empty.
    const Case cases[] = {
        {"text", 0, "hi", false, false, s.ListPreview},
        {"photo only", kMsgAttachPhoto, "", false, false, s.ListPreviewNoText},
        {"deleted photo", kMsgAttachPhoto | kMsgDeleted, "", false, false, s.ListPreview},
        {"forwards only", kMsgHasForwards, "", true, false, s.ListPreviewNoTextUnread},
        {"unread text", kMsgUnread, "hi", true, false, s.ListPreviewUnread},
        {"own unread photo", kMsgAttachPhoto, "", false, true, s.ListPreviewNoTextOwnUnread},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PreviewColor(Row(kUser, c.Flags, 0, c.Body), false, c.Unread, c.Pending),
                  c.Expected)
            << c.Name;
    EXPECT_EQ(PreviewColor(Row(kUser, kMsgAttachPhoto, 0, ""), true, false, false),
              s.ListPreviewNoTextSel);
}

TEST_P(DialogRowTexts, HintsNameThePeerAndHowLongItIsMuted)
{
    int64_t key = 0;
    const QString plain = DialogRowHint(Row(kUser, 0, 0), 10, key);
    EXPECT_EQ(key, kUser);
    EXPECT_TRUE(plain.startsWith(QChar(1)));
    // The part of the text before its first placeholder marks a muted peer, so it must be missing
    // here. It has to be non-empty, as every string contains the empty one.
    EXPECT_FALSE(plain.contains(LangText(362).section(QLatin1Char('%'), 0, 0).trimmed()));

    Mute(kUser, TSilenceCache::kForever);
    const QString endless = DialogRowHint(Row(kUser, 0, 0), 10, key);
    EXPECT_TRUE(endless.endsWith(LangText(358).toLower())) << endless.toStdString();

    // Later today: only the time.
    const int64_t now = UnixNow();
    // Adding the UTC offset makes the remainder the seconds since local midnight: at 23:00 that is
    // 82800, which leaves 3600. With 120 or less left the check is skipped, as the mute's end a
    // minute ahead could fall on the next day.
    const int64_t secondsLeftToday = 86400 - (now + UtcOffsetAt(now)) % 86400;
    if (secondsLeftToday > 120) {
        Mute(kUser, now + 60);
        const QString today = DialogRowHint(Row(kUser, 0, 0), 10, key);
        EXPECT_FALSE(today.contains(QLatin1Char('.'))) << today.toStdString();
        EXPECT_TRUE(today.contains(QLatin1Char(':'))) << today.toStdString();
    }
    Mute(kUser, now + 3 * 86400);
    const QString later = DialogRowHint(Row(kUser, 0, 0), 10, key);
    EXPECT_TRUE(later.contains(QLatin1Char('.'))) << later.toStdString();

    TDialogVK total;
    total.Kind = kDialogRowTotal;
    EXPECT_EQ(DialogRowHint(total, 12, key), TotalRowText(12, false));
    // The total row belongs to no peer, so its key is the largest 32-bit signed number.
    EXPECT_EQ(key, 2147483647);
    EXPECT_TRUE(TotalRowText(12, false).endsWith(QStringLiteral(" \u2013 12")));
    EXPECT_EQ(TotalRowText(12, true), QStringLiteral("12"));
}

// The alias gives these tests a suite name of their own, so they run once at 96 DPI; they measure
// no pixels and would gain nothing from the other densities.
INSTANTIATE_TEST_SUITE_P(Dpi, DialogRowTexts, ::testing::Values(96));

} // namespace
