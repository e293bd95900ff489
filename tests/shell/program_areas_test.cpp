#include "program_fixture.h"

#include "support/proxy_relay.h"

#include "foundation/message_records.h"

#include <vector>

namespace torva::test
{
namespace
{

// The composer's smile button in the main window at its first size: the second of the two
// buttons at the right end of the composer.
constexpr int kSmileX = 618;
constexpr int kSmileY = 474;
// The picker's bottom bar: the emoji button, then one tab a pack.
constexpr int kPickerSide = 352;
constexpr int kPickerTabsLeft = 46;
constexpr int kPickerTabWidth = 46;
constexpr int kPickerBarHeight = 44;
// The settings window's layout: the page list on the left, an entry a page, and each page's
// controls at their places right of it.
constexpr int kPageListWidth = 180;
constexpr int kPageEntryHeight = 48;
enum SettingsPage { kGeneralPage = 0, kMessagesPage = 2, kConnectionPage = 5 };
// The sign-out box is taller than the delete box whose OK button the fixture knows; both are
// centred in the window, and their OK buttons keep the same distance from the box's bottom.
constexpr int kSignOutOkY = kMsgBoxOkY + (274 - 230) / 2;

constexpr QRgb kStickerGreen = 0xFF008000;
constexpr QRgb kOlderRed = 0xFFD02020;
constexpr QRgb kNewerBlue = 0xFF2040C0;
constexpr QRgb kBackgroundTeal = 0xFF10A0A0;

// The block of a colour that a reader meets first in an area (top to bottom, left to right):
// from its first pixel as far right and down as the colour goes; empty when there is none.
QRect FirstBlockNear(const QImage &screen, const QRect &area, QRgb color)
{
    const QRect within = area.intersected(screen.rect());
    for (int y = within.top(); y <= within.bottom(); ++y) {
        for (int x = within.left(); x <= within.right(); ++x) {
            if (!Near(screen.pixel(x, y), color))
                continue;
            int right = x;
            while (right + 1 <= within.right() && Near(screen.pixel(right + 1, y), color))
                ++right;
            int bottom = y;
            while (bottom + 1 <= within.bottom() && Near(screen.pixel(x, bottom + 1), color))
                ++bottom;
            return QRect(QPoint(x, y), QPoint(right, bottom));
        }
    }
    return QRect();
}

// A photo attachment as the service writes it, every size at one address.
std::string PhotoAttachment(int64_t id, int64_t owner, const std::string &url)
{
    std::string sizes;
    for (const char *size : {"photo_75", "photo_130", "photo_604", "photo_807"})
        sizes += std::string(",\"") + size + "\":\"" + url + "\"";
    return "{\"type\":\"photo\",\"photo\":{\"id\":" + std::to_string(id) +
           ",\"album_id\":-3,\"owner_id\":" + std::to_string(owner) + sizes +
           ",\"width\":480,\"height\":360,\"text\":\"\",\"date\":1700000000}}";
}

// The roads through the picker, the photo viewer and the settings window of the running
// program: windows of their own beside the main window, found on the display by name or by
// size, and clicked where their layout puts their parts.
class ProgramArea : public ProgramFixture
{
protected:
    // The screen once it shows what the test waits for; a null picture when it did not come.
    QImage WaitForScreen(const std::function<bool(const QImage &)> &shows, int withinMs = 10000)
    {
        QImage screen;
        if (!processEventsUntil(
                [&] {
                    screen = Screen();
                    return !screen.isNull() && shows(screen);
                },
                withinMs))
            return QImage();
        return screen;
    }

    // The message view of the open conversation, on the screen.
    QRect ViewOnScreen() const { return QRect(260, 120, 430, 300).translated(window.topLeft()); }

    // Clicks a point of the screen and waits for the popup that the click opens: an area of the
    // screen beside the point, which the popup covers, changes.
    bool ClickForPopup(QPoint at, const QRect &covered)
    {
        const QImage before = Screen().copy(covered);
        ClickOnScreen(at);
        return processEventsUntil([&] {
            const QImage now = Screen().copy(covered);
            int64_t changed = 0;
            for (int y = 0; y < now.height() && y < before.height(); ++y)
                for (int x = 0; x < now.width() && x < before.width(); ++x)
                    changed += now.pixel(x, y) != before.pixel(x, y) ? 1 : 0;
            return changed > int64_t(covered.width()) * covered.height() / 4;
        });
    }

    // The settings window opened from the main menu, its first item, at one of its pages; its
    // screen rectangle, empty when it did not open.
    QRect OpenSettingsAt(SettingsPage page)
    {
        // The menu opens below its button, over the conversation list.
        const QPoint button = window.topLeft() + QPoint(kMenuX, kMenuY);
        EXPECT_TRUE(ClickForPopup(button, QRect(button + QPoint(-140, 30), QSize(120, 60))))
            << "the main menu did not open";
        Key(QStringLiteral("Down"));
        Key(QStringLiteral("Return"));
        const QRect settings = WaitForWindowNamed(QStringLiteral("^Settings"));
        if (!settings.isEmpty())
            ClickOnScreen(
                settings.topLeft() +
                QPoint(kPageListWidth / 2, kPageEntryHeight * page + kPageEntryHeight / 2));
        return settings;
    }

    // A click on a control of the page shown, at a point of it given in the page.
    void ClickInPage(const QRect &settings, QPoint inPage)
    {
        ClickOnScreen(settings.topLeft() + QPoint(kPageListWidth, 0) + inPage);
    }

    // Esc closes the settings window.
    void CloseSettings()
    {
        ASSERT_TRUE(FocusWindowNamed(QStringLiteral("^Settings")));
        Key(QStringLiteral("Escape"));
        ASSERT_TRUE(
            processEventsUntil([&] { return WindowsNamed(QStringLiteral("^Settings")).empty(); }));
        ASSERT_TRUE(FocusWindow());
    }

    // The ink of the message view once two screens in a row show the same.
    int64_t SettledInkInView()
    {
        int64_t last = -1;
        int64_t ink = 0;
        processEventsUntil([&] {
            const int64_t previous = last;
            last = ink = InkIn(Screen(), ViewOnScreen().translated(-window.topLeft()));
            return ink == previous;
        });
        return ink;
    }

    // History in the conversation with Boris, whose first row the list shows.
    void AddBorisWithHistory()
    {
        service.AddUser({kFriend, "Boris", "Friend", "", 2});
        AddHistory(kFriend, 6, "a line of history to read ", UnixNow() - 900);
    }

    // The program started signed in, with the conversation with Boris open.
    void StartInConversation()
    {
        AddBorisWithHistory();
        StoreSession();
        ASSERT_NO_FATAL_FAILURE(StartSignedIn());
        OpenFirstConversation();
    }

    // Signs out from the settings window: its switch-account button asks, and OK signs out.
    void SignOutFromTheSettings()
    {
        const QRect settings = OpenSettingsAt(kGeneralPage);
        ASSERT_FALSE(settings.isEmpty()) << "the settings window did not open";
        ClickInPage(settings, QPoint(32 + 92, 148 + 12));
        EXPECT_TRUE(processEventsUntil([&] {
            return WindowsNamed(QStringLiteral("^Settings")).empty();
        })) << "the settings window closes for the question";
        ASSERT_TRUE(FocusWindow());
        ClickOkWhenShown(QPoint(kMsgBoxOkX, kSignOutOkY),
                         QStringLiteral("area_sign_out_question.png"));
    }
};

// Profile photos as the service serves them: one for Boris and one for the user, none for Vera;
// and the colour of the skin's placeholder.
constexpr QRgb kBorisRed = 0xFFD03030;
constexpr QRgb kOwnGreen = 0xFF30B040;
constexpr QRgb kPlaceholderBlue = 0xFFAFC2D8;
constexpr int64_t kVera = 301;
// Squares inside the avatars, in the window: a list row's (below the row's top), the open
// conversation's in the header and the user's own in the head of the left pane; and the message
// view, where the senders' avatars stand beside the messages.
const QRect kRowAvatar(20, 15, 30, 30);
const QRect kHeaderAvatar(272, 81, 20, 20);
const QRect kOwnAvatar(325, 23, 14, 14);
const QRect kMessageView(252, 122, 440, 330);

// Photos show wherever a peer is drawn, placeholders where the service has none: the list's
// rows, the header of the open conversation, the senders in the message view and the user's own
// picture. After signing out and in again the old account's pictures are gone: Boris, who has no
// photo any more, gets the placeholder.
TEST_F(ProgramArea, PhotosAndPlaceholdersShowWherePeersAreDrawnAndASwitchDropsThem)
{
    if (!StartDisplay())
        GTEST_SKIP() << "no Xvfb";
    const std::string pics = "https://sun1.userapi.com/pics/";
    service.AddPicture("boris", PictureOf("JPG", 100, 100, kBorisRed).toStdString());
    service.AddPicture("self", PictureOf("JPG", 100, 100, kOwnGreen).toStdString());
    service.SetAccount({kSelf, "Anna", "Self", pics + "self", 1}, "+79001234567", "pass", kToken);
    service.AddUser({kFriend, "Boris", "Friend", pics + "boris", 2});
    AddHistory(kFriend, 6, "a line from Boris ", UnixNow() - 900);
    service.AddUser({kVera, "Vera", "Nophoto", "", 1});
    AddHistory(kVera, 6, "a line from Vera ", UnixNow() - 3000);
    StoreSession([] { VeltoOpts->SetMsgAvatars(true); });
    ASSERT_NO_FATAL_FAILURE(StartSignedIn());

    // Pixels of a colour in a square of the window.
    const auto near = [&](const QImage &screen, const QRect &inWindow, QRgb color) {
        return PixelsNear(screen, inWindow.translated(window.topLeft()), color);
    };
    const QRect borisRow = kRowAvatar.translated(0, kRowTop);
    const QRect veraRow = kRowAvatar.translated(0, kRowTop + kRowHeight);
    QImage screen = WaitForScreen([&](const QImage &s) {
        return near(s, borisRow, kBorisRed) > 400 && near(s, kOwnAvatar, kOwnGreen) > 80;
    });
    GrabScreen(QStringLiteral("area_avatars_list.png"));
    ASSERT_FALSE(screen.isNull()) << "the photos did not show";
    EXPECT_EQ(near(screen, veraRow, kBorisRed), 0);
    EXPECT_GT(near(screen, veraRow, kPlaceholderBlue), 200) << "no placeholder";

    ASSERT_NO_FATAL_FAILURE(OpenFirstConversation());
    screen = WaitForScreen([&](const QImage &s) {
        return near(s, kHeaderAvatar, kBorisRed) > 150 && near(s, kMessageView, kBorisRed) > 300;
    });
    GrabScreen(QStringLiteral("area_avatars_boris.png"));
    EXPECT_FALSE(screen.isNull()) << "no photo in the header or the view";

    ASSERT_NO_FATAL_FAILURE(OpenConversationInRow(1));
    screen = WaitForScreen([&](const QImage &s) {
        return near(s, kHeaderAvatar, kPlaceholderBlue) > 150 &&
               near(s, kMessageView, kPlaceholderBlue) > 300;
    });
    GrabScreen(QStringLiteral("area_avatars_vera.png"));
    ASSERT_FALSE(screen.isNull()) << "no placeholders in the header or the view";
    EXPECT_EQ(near(screen, kHeaderAvatar, kBorisRed), 0);
    EXPECT_EQ(near(screen, kMessageView, kBorisRed), 0);

    ASSERT_NO_FATAL_FAILURE(SignOutFromTheSettings());
    ASSERT_TRUE(ReachLoginPage()) << "the sign box did not come back";
    service.AddUser({kFriend, "Boris", "Friend", "", 2});
    ASSERT_NO_FATAL_FAILURE(TypeLogin(QStringLiteral("pass")));
    Key(QStringLiteral("Return"));
    screen = WaitForScreen(
        [&](const QImage &s) {
            return InkIn(s, RowName(0)) > 20 &&
                   near(s, borisRow, kPlaceholderBlue) > 200 && near(s, kOwnAvatar, kOwnGreen) > 80;
        },
        20000);
    GrabScreen(QStringLiteral("area_avatars_after_switch.png"));
    ASSERT_FALSE(screen.isNull()) << "the list did not come back with a placeholder for Boris";
    EXPECT_EQ(near(screen, borisRow, kBorisRed), 0);
}

// A sticker chosen in the picker: the smile button opens the picker, the pack's tab shows its
// stickers, and a click on one sends it to the open conversation; the picker closes, and the
// message the service keeps comes back into the profile with its sticker.
TEST_F(ProgramArea, AStickerChosenInThePickerIsSentAndStoredWithIt)
{
    if (!StartDisplay())
        GTEST_SKIP() << "no Xvfb";
    const QByteArray sticker = PictureOf("PNG", 64, 64, kStickerGreen);
    const ServiceStickerPack cats{7, "Cats", {701, 702, 703, 704, 705, 706, 707, 708, 709}};
    service.AddStickerPack(cats);
    for (const int32_t id : cats.Stickers)
        service.AddPicture(ServiceDouble::StickerPictureName(id, 64), sticker.toStdString());
    ASSERT_NO_FATAL_FAILURE(StartInConversation());

    ClickAt(kSmileX, kSmileY);
    // The picker is a window of its own without a name, found by its size among the windows of
    // the test's display.
    const QStringList anyWindow = {QStringLiteral("--name"), QStringLiteral(".*")};
    QRect picker;
    ASSERT_TRUE(processEventsUntil([&] {
        for (const QRect &rect : VisibleWindows(anyWindow)) {
            if (rect.size() == QSize(kPickerSide, kPickerSide))
                picker = rect;
        }
        return !picker.isEmpty();
    })) << "the picker did not open";
    GrabScreen(QStringLiteral("area_picker_open.png"));
    // The pack's tab: the first after the recent stickers' tab.
    ClickOnScreen(picker.bottomLeft() +
                  QPoint(kPickerTabsLeft + kPickerTabWidth * 3 / 2, -kPickerBarHeight / 2));
    const QImage screen = WaitForScreen(
        [&](const QImage &s) { return PixelsNear(s, picker, kStickerGreen) > 9 * 40 * 40; });
    GrabScreen(QStringLiteral("area_picker_stickers.png"));
    ASSERT_FALSE(screen.isNull()) << "the pack's stickers were not drawn";
    EXPECT_EQ(service.CountOf("execute.sendMsg"), 0u);

    // The first sticker of the pack. Its echo may end the held poll, and the program poll
    // again, before this road sees the message stored: the polls are counted from here.
    const QRect first701 = FirstBlockNear(screen, picker, kStickerGreen);
    ASSERT_GE(first701.width(), 40);
    const size_t polls = service.CountOf("a_check");
    ClickOnScreen(first701.center());
    ASSERT_TRUE(processEventsUntil([&] { return service.CountOf("execute.sendMsg") >= 1; }));
    const ServiceCall sent = service.CallsOf("execute.sendMsg").front();
    EXPECT_EQ(sent.Param("sticker_id"), "701");
    EXPECT_EQ(sent.Param("peer_id"), std::to_string(kFriend));
    EXPECT_TRUE(processEventsUntil([&] {
        for (const QRect &rect : VisibleWindows(anyWindow)) {
            if (rect.size() == QSize(kPickerSide, kPickerSide))
                return false;
        }
        return true;
    })) << "a sent sticker closes the picker";
    ASSERT_TRUE(processEventsUntil(
        [&] { return !service.MessagesOf(kFriend).back().AttachmentsJson.empty(); }));
    const int64_t kept = service.MessagesOf(kFriend).back().Id;
    // The service's echo ends the poll that was held; the program takes in the message, draws
    // the sticker in the view and polls again.
    EXPECT_TRUE(processEventsUntil(
        [&] { return service.CountOf("a_check") > polls && service.HeldPolls() > 0; }));
    EXPECT_FALSE(WaitForScreen([&](const QImage &s) {
                     return PixelsNear(s, ViewOnScreen(), kStickerGreen) > 40 * 40;
                 }).isNull());
    GrabScreen(QStringLiteral("area_sticker_sent.png"));
    Quit(first);

    WithProfile([&] {
        TMessageVK stored;
        ASSERT_TRUE(BaseSQL->GetMessage(kept, stored, false, false));
        ASSERT_EQ(stored.Attachments.size(), 1u);
        const TAttachSticker *storedSticker = stored.Attachments[0].As<TAttachSticker>();
        ASSERT_NE(storedSticker, nullptr);
        EXPECT_EQ(storedSticker->Id, 701);
        EXPECT_EQ(storedSticker->ProductId, 7);
    });
}

// A click on a photo in a message opens the photo viewer with the picture; Left steps to the
// older photo, Right back to the newer one, and Escape closes the viewer.
TEST_F(ProgramArea, APhotoOpensInTheViewerStepsWithTheKeysAndClosesWithEscape)
{
    if (!StartDisplay())
        GTEST_SKIP() << "no Xvfb";
    AddBorisWithHistory();
    const struct {
        int64_t Id;
        QRgb Color;
    } photos[] = {{456001, kOlderRed}, {456002, kNewerBlue}};
    for (const auto &photo : photos) {
        const std::string name = "p" + std::to_string(photo.Id);
        service.AddPicture(name, PictureOf("JPG", 480, 360, photo.Color).toStdString());
        ServiceMessage message;
        message.PeerId = kFriend;
        message.FromId = kFriend;
        message.Unread = false;
        message.Date = UnixNow() - 300 + photo.Id % 10;
        message.AttachmentsJson =
            "[" + PhotoAttachment(photo.Id, kFriend, "https://sun1.userapi.com/pics/" + name) + "]";
        service.AddMessage(message);
    }
    StoreSession();
    ASSERT_NO_FATAL_FAILURE(StartSignedIn());
    ASSERT_NO_FATAL_FAILURE(OpenFirstConversation());

    // The newer photo, the last message, shows in the view once its preview has come.
    QImage screen = WaitForScreen(
        [&](const QImage &s) { return PixelsNear(s, ViewOnScreen(), kNewerBlue) > 2000; });
    GrabScreen(QStringLiteral("area_photo_in_view.png"));
    ASSERT_FALSE(screen.isNull()) << "the photo's preview was not drawn";
    const QRect preview = FirstBlockNear(screen, ViewOnScreen(), kNewerBlue);
    ClickOnScreen(preview.center());

    const QRect viewer = WaitForWindowNamed(QStringLiteral("^Photo"));
    ASSERT_FALSE(viewer.isEmpty()) << "the photo viewer did not open";
    // Most of the viewer is the picture.
    const auto showsPicture = [&](QRgb color) {
        return !WaitForScreen([&](const QImage &s) {
                    return PixelsNear(s, viewer, color) > viewer.width() * viewer.height() / 3;
                }).isNull();
    };
    EXPECT_TRUE(showsPicture(kNewerBlue));
    GrabScreen(QStringLiteral("area_photo_viewer.png"));

    ASSERT_TRUE(FocusWindowNamed(QStringLiteral("^Photo")));
    Key(QStringLiteral("Left"));
    EXPECT_TRUE(showsPicture(kOlderRed)) << "Left shows the older photo";
    GrabScreen(QStringLiteral("area_photo_viewer_older.png"));
    Key(QStringLiteral("Right"));
    EXPECT_TRUE(showsPicture(kNewerBlue)) << "Right shows the newer photo again";

    Key(QStringLiteral("Escape"));
    EXPECT_TRUE(processEventsUntil([&] { return WindowsNamed(QStringLiteral("^Photo")).empty(); }))
        << "Escape closes the viewer";
    EXPECT_EQ(first.state(), QProcess::Running);
}

// The text size chosen on the settings window's Messages page: the messages are drawn larger
// at once, and the choice is kept in the profile.
TEST_F(ProgramArea, TheTextSizeChosenInTheSettingsEnlargesTheMessagesAndIsKept)
{
    if (!StartDisplay())
        GTEST_SKIP() << "no Xvfb";
    ASSERT_NO_FATAL_FAILURE(StartInConversation());
    const int64_t smallInk = SettledInkInView();
    ASSERT_GT(smallInk, 200);

    const QRect settings = OpenSettingsAt(kMessagesPage);
    ASSERT_FALSE(settings.isEmpty()) << "the settings window did not open";
    // The size list's popup; its last item is the largest size.
    const QPoint inPage = settings.topLeft() + QPoint(kPageListWidth, 0);
    ASSERT_TRUE(ClickForPopup(inPage + QPoint(197 + 76, 213 + 10),
                              QRect(inPage + QPoint(197, 240), QSize(150, 40))));
    Key(QStringLiteral("End"));
    Key(QStringLiteral("Return"));
    GrabScreen(QStringLiteral("area_settings_text_size.png"));
    ASSERT_NO_FATAL_FAILURE(CloseSettings());

    const int64_t largeInk = SettledInkInView();
    EXPECT_GT(largeInk, smallInk * 5 / 4);
    GrabScreen(QStringLiteral("area_text_size_largest.png"));
    Quit(first);
    WithProfile([] { EXPECT_EQ(VeltoOpts->Opts.TextSize.Value, 3); });
}

// A background chosen from the gallery of the settings window shows behind the messages at
// once, and is kept in the profile by its file name.
TEST_F(ProgramArea, ABackgroundChosenFromTheGalleryShowsBehindTheMessagesAndIsKept)
{
    if (!StartDisplay())
        GTEST_SKIP() << "no Xvfb";
    const QDir backgrounds(install.UiDir() + QStringLiteral("/BG"));
    ASSERT_TRUE(backgrounds.mkpath(QStringLiteral(".")));
    QFile picture(backgrounds.filePath(QStringLiteral("teal.jpg")));
    ASSERT_TRUE(picture.open(QIODevice::WriteOnly));
    picture.write(PictureOf("JPG", 640, 480, kBackgroundTeal));
    picture.close();
    ASSERT_NO_FATAL_FAILURE(StartInConversation());
    EXPECT_LT(PixelsNear(Screen(), ViewOnScreen(), kBackgroundTeal), 100);

    const QRect settings = OpenSettingsAt(kMessagesPage);
    ASSERT_FALSE(settings.isEmpty()) << "the settings window did not open";
    // The gallery button replaces the page with the gallery, whose one picture is ours.
    ClickInPage(settings, QPoint(150 + 81, 332 + 12));
    const QImage gallery = WaitForScreen(
        [&](const QImage &s) { return PixelsNear(s, settings, kBackgroundTeal) > 1000; });
    GrabScreen(QStringLiteral("area_settings_gallery.png"));
    ASSERT_FALSE(gallery.isNull()) << "the gallery did not show the picture";
    ClickOnScreen(FirstBlockNear(gallery, settings, kBackgroundTeal).center());
    ASSERT_NO_FATAL_FAILURE(CloseSettings());

    EXPECT_FALSE(WaitForScreen([&](const QImage &s) {
                     return PixelsNear(s, ViewOnScreen(), kBackgroundTeal) >
                            ViewOnScreen().width() * ViewOnScreen().height() / 3;
                 }).isNull())
        << "the background does not show behind the messages";
    GrabScreen(QStringLiteral("area_background_chosen.png"));
    Quit(first);
    WithProfile([] { EXPECT_EQ(VeltoOpts->Opts.Background.Value, QStringLiteral("teal.jpg")); });
}

// A manual proxy set on the Connection page and applied: the next request goes through the
// proxy, and the proxy is kept in the profile.
TEST_F(ProgramArea, AManualProxyAppliedInTheSettingsCarriesTheNextRequestAndIsKept)
{
    if (!StartDisplay())
        GTEST_SKIP() << "no Xvfb";
    ProxyRelay relay(ProxyRelay::HttpConnect,
                     service.ConnectTo().section(QLatin1Char(':'), -1).toInt());
    ASSERT_NO_FATAL_FAILURE(StartInConversation());

    const QRect settings = OpenSettingsAt(kConnectionPage);
    ASSERT_FALSE(settings.isEmpty()) << "the settings window did not open";
    ASSERT_TRUE(FocusWindowNamed(QStringLiteral("^Settings")));
    // "Use a proxy server" shows the proxy's fields, its kind HTTPS at first.
    ClickInPage(settings, QPoint(32 + 8, 55 + 8));
    ClickInPage(settings, QPoint(47 + 64, 159 + 10));
    Type(QStringLiteral("127.0.0.1"));
    ClickInPage(settings, QPoint(191 + 28, 159 + 10));
    Key(QStringLiteral("ctrl+a"));
    Type(QString::number(relay.Port()));
    GrabScreen(QStringLiteral("area_settings_proxy.png"));
    EXPECT_EQ(relay.Tunnels(), 0);
    ClickInPage(settings, QPoint(47 + 85, 249 + 12));
    ASSERT_NO_FATAL_FAILURE(CloseSettings());

    ClickAt(kViewX, kComposerY);
    Type(QStringLiteral("through the proxy"));
    Key(QStringLiteral("Return"));
    ASSERT_TRUE(processEventsUntil([&] { return ServiceHas(kFriend, "through the proxy"); }));
    EXPECT_GE(relay.Tunnels(), 1);
    EXPECT_EQ(relay.Refused(), 0);
    Quit(first);
    WithProfile([&] {
        const TProxyInfo &proxy = VeltoOpts->Opts.Proxy;
        EXPECT_EQ(proxy.Type, 2);
        EXPECT_EQ(proxy.Host, QStringLiteral("127.0.0.1"));
        EXPECT_EQ(proxy.Port, relay.Port());
    });
}

// Signing out from the settings window: the switch-account button asks, OK signs out, and the
// window offers to sign in again; the token and the messages are gone from the profile, and the
// next start offers to sign in too.
TEST_F(ProgramArea, SigningOutFromTheSettingsForgetsTheAccount)
{
    if (!StartDisplay())
        GTEST_SKIP() << "no Xvfb";
    ASSERT_NO_FATAL_FAILURE(StartInConversation());

    ASSERT_NO_FATAL_FAILURE(SignOutFromTheSettings());
    GrabScreen(QStringLiteral("area_signed_out.png"));
    // The sign box offers to sign in: its button takes Return and opens the login page.
    EXPECT_TRUE(ReachLoginPage()) << "the sign box did not come back";
    Quit(first);
    WithProfile([] {
        EXPECT_TRUE(VeltoOpts->Opts.AccessToken.Value.isEmpty());
        EXPECT_EQ(VeltoOpts->Opts.UserId.Value, 0);
    });
    EXPECT_EQ(StoredValue(QStringLiteral("SELECT COUNT(*) FROM messages")), QStringLiteral("0"));

    const size_t accountCalls = service.CountOf("execute.getAccInfo");
    ASSERT_NO_FATAL_FAILURE(StartWithoutAccount());
    EXPECT_EQ(service.CountOf("execute.getAccInfo"), accountCalls);
}

} // namespace
} // namespace torva::test
