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
#include "platform/dpi_scale.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>

#include <memory>

namespace
{

constexpr int64_t kUser = 501;
constexpr int64_t kChat = ChatPeerBase + 12;
constexpr int32_t kWidth = 320;

// The program's skin and texts, and an exchanger whose mute cache the rows read, at one DPI.
class DialogRows : public ::testing::TestWithParam<int32_t>
{
protected:
    void SetUp() override
    {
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
        Exchanger = exchanger.get();
        VeltoWork.FmtSettings.ShortTimeFormat = QStringLiteral("HH:mm");
        VeltoWork.FmtSettings.ShortDateFormat = QStringLiteral("dd.MM.yyyy");
    }

    void TearDown() override
    {
        Exchanger = nullptr;
        exchanger.reset();
        LangMan = nullptr;
        lang.reset();
        skins.reset();
        SetScreenPixelsPerInch(96);
        ClearDpiCache();
    }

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
        image.fill(ToQColor(MirnSkin->ListBackground));
        Canvas canvas(image);
        TDialogRowLook look;
        look.Selected = selected;
        look.Collapsed = collapsed;
        DrawDialogRow(canvas, image.rect(), row, look);
        return image;
    }

    // The row's inner rectangle and its bottom line, as the rows lay them out.
    static QRect Inner() { return QRect(0, 0, kWidth, ScaleByDpi(62)).adjusted(4, 6, 0, -6); }
    static QRect BottomLine()
    {
        const QRect r = Inner();
        const int left = r.left() + ScaleByDpi(62) + 4;
        return QRect(left, r.bottom() + 1 - AvatarSizeSmall(), r.right() - left + 1,
                     AvatarSizeSmall());
    }
    static QRect IconSquare()
    {
        const QRect r = Inner();
        const int left = r.left() + ScaleByDpi(62) + 4;
        return QRect(left, r.top(), r.height() / 2, r.height() / 2);
    }

    static TColor At(const QImage &image, int x, int y)
    {
        const QRgb p = image.pixel(x, y);
        return RGBColor(qRed(p), qGreen(p), qBlue(p));
    }

    static bool SameArea(const QImage &a, const QImage &b, const QRect &area)
    {
        return a.copy(area) == b.copy(area);
    }

    void Mute(int64_t peer, int64_t until)
    {
        Exchanger->SilenceCache->SetSilence(peer, until, false);
    }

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
    const QPoint badge(b.right() - small + 2, b.top() + 1);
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

TEST_P(DialogRows, TheFailedMarkStandsLeftOfTheUnreadBadge)
{
    const QRect b = BottomLine();
    const int small = AvatarSizeSmall();
    const QRect markSquare(b.right() + 1 - 2 * small, b.top(), small, small);
    const QImage failed = Paint(Row(kUser, kMsgUnread | kMsgLocal | kMsgFailed, 3), false);
    const QImage sent = Paint(Row(kUser, kMsgUnread | kMsgLocal, 3), false);
    EXPECT_FALSE(SameArea(failed, sent, markSquare));
    // The badge itself stays where it was.
    EXPECT_EQ(At(failed, b.right() - small + 2, b.top() + 1), MirnSkin->ListCounterFill);
}

TEST_P(DialogRows, AMutedChatShowsTheMutedIconInsteadOfTheChatIcon)
{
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
    const QRect avatar(r.left() + (ScaleByDpi(62) - big) / 2, r.top() + (r.height() - big) / 2, big,
                       big);
    EXPECT_FALSE(SameArea(unread, read, avatar));
    // Nothing right of the avatar box: no name, no preview, no bars.
    const QRect rest(r.left() + ScaleByDpi(62) + 2, 0, kWidth - r.left() - ScaleByDpi(62) - 2,
                     unread.height());
    QImage blank(unread.size(), unread.format());
    blank.fill(ToQColor(MirnSkin->ListBackground));
    EXPECT_TRUE(SameArea(unread, blank, rest));
}

INSTANTIATE_TEST_SUITE_P(Dpi, DialogRows, ::testing::Values(96, 144));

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
    EXPECT_FALSE(plain.contains(LangText(362).section(QLatin1Char('%'), 0, 0).trimmed()));

    Mute(kUser, TSilenceCache::kForever);
    const QString endless = DialogRowHint(Row(kUser, 0, 0), 10, key);
    EXPECT_TRUE(endless.endsWith(LangText(358).toLower())) << endless.toStdString();

    // Later today: only the time.
    const int64_t now = UnixNow();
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
    EXPECT_EQ(key, 2147483647);
    EXPECT_TRUE(TotalRowText(12, false).endsWith(QStringLiteral(" \u2013 12")));
    EXPECT_EQ(TotalRowText(12, true), QStringLiteral("12"));
}

INSTANTIATE_TEST_SUITE_P(Dpi, DialogRowTexts, ::testing::Values(96));

} // namespace
