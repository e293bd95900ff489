#include "program_fixture.h"

#include <QFont>
#include <QFontMetrics>
#include <QTextStream>

#include <functional>

namespace torva::test
{
namespace
{

// On a screen of more pixels per inch than 96 the main window must be its 96-DPI layout scaled,
// part for part. The places below are where the parts lie in the window at 96 DPI.
constexpr int kHeadBottom = 63;                      // the heads' bottom border
inline const QRect kSearchEdit(11, 71, 230, 30);     // the list's search box
constexpr int kSignBoxX = 476;                       // the middle of the sign box
inline const QRect kSignButton(351, 0, 250, 34);     // "Sign in", its top found on the screen
inline const QRect kCaptionButtons(581, 2, 116, 58); // minimize, maximize and close
constexpr int kCaptionGlyphsLeft = 596;              // where their pictures start and end
constexpr int kCaptionGlyphsRight = 683;
constexpr int kCaptionGlyphsTop = 10;
constexpr int kCaptionGlyphsBottom = 19;
inline const QRect kLogoArea(1, 1, 70, 62);          // the left head's logo area
inline const QRect kLogo(20, 16, 32, 32);            // the logo in it
inline const QRect kOwnUserArea(301, 1, 56, 62);     // the own user's picture area
inline const QRect kOwnAvatar(321, 19, 25, 25);      // the picture in it
inline const QRect kFirstResultRow(1, 108, 249, 42); // the first row of search results
constexpr int kHeaderBottom = 119;                   // the conversation header's bottom border
constexpr int kComposerTop = 455;                    // the composer's top border
inline const QRect kChatTitle(320, 68, 150, 22);     // a chat's title in the conversation header
constexpr QRgb kHeaderColour = 0xFFF7F9FB;           // the conversation header's background
constexpr int kDetailsX = 671;                       // the header's "Conversation details" button
constexpr int kDetailsY = 91;
constexpr QRgb kHintColour = 0xFFFFFFE1; // the tooltips' own colour
// The settings window's notifications page, in the window, and the style's drop-down on it.
inline const QPoint kNotificationsPage(90, 72);
inline const QRect kStyleBox(227, 127, 306, 21);

// The sign-in pages' colours beside those the fixture knows.
constexpr QRgb kInfoBand = 0xFFEFF1F3;
constexpr QRgb kLoginButton = 0xFF6383A8;

// Within this many pixels of the scaled place: borders of one scaled pixel and rounding.
constexpr int kSlack = 2;

class ProgramDpi : public ScaledProgramFixture
{
protected:
    void Grab(const char *what)
    {
        GrabScreen(QStringLiteral("dpi_%1_%2.png").arg(GetParam()).arg(QLatin1String(what)));
    }

    QRgb At(const QImage &screen, QPoint inWindow) const
    {
        const QPoint p = inWindow + window.topLeft();
        return screen.rect().contains(p) ? screen.pixel(p) : 0;
    }

    // The first place, going from From by Step, whose colour is not From's; From itself when
    // none within Limit steps.
    QPoint EdgeFrom(const QImage &screen, QPoint from, QPoint step, int limit) const
    {
        const QRgb colour = At(screen, from);
        QPoint p = from;
        for (int i = 0; i < limit; ++i) {
            p += step;
            if (At(screen, p) != colour)
                return p;
        }
        return from;
    }

    // The box around the pixels of a window rectangle that pass a test; empty when none do.
    QRect BoxOf(const QImage &screen, const QRect &inWindow,
                const std::function<bool(QRgb)> &passes) const
    {
        QRect box;
        for (int y = inWindow.top(); y <= inWindow.bottom(); ++y) {
            for (int x = inWindow.left(); x <= inWindow.right(); ++x) {
                if (passes(At(screen, QPoint(x, y))))
                    box |= QRect(x, y, 1, 1);
            }
        }
        return box;
    }

    // What differs from the rectangle's top left pixel.
    QRect MarksBox(const QImage &screen, const QRect &inWindow) const
    {
        const QRgb background = At(screen, inWindow.topLeft());
        return BoxOf(screen, inWindow, [&](QRgb pixel) { return pixel != background; });
    }

    static bool Blue(QRgb pixel) { return qBlue(pixel) > qRed(pixel) + 80; }

    // The pointer comes to rest at a point of the window, without a click.
    void HoverAt(int x, int y)
    {
        ASSERT_EQ(OnDisplay(QStringLiteral("xdotool"),
                            {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                             QStringLiteral("--name"), QStringLiteral("^Torva Messenger$"),
                             QStringLiteral("mousemove"), QStringLiteral("--window"),
                             QStringLiteral("%1"), QString::number(x), QString::number(y)}),
                  0);
    }

    // The width of a text in a face at a 96-DPI pixel height, as this screen shows it.
    int TextWidth(const QString &face, int pixels96, const QString &text) const
    {
        QFont font(face);
        font.setPixelSize(S(pixels96));
        return QFontMetrics(font).horizontalAdvance(text);
    }

    // Each side of a found box against the 96-DPI box scaled.
    void ExpectScaled(const QRect &found, const QRect &at96, const char *what) const
    {
        SCOPED_TRACE(what);
        const QRect want = S(at96);
        QString text;
        QTextStream(&text) << "found " << found.x() << "," << found.y() << " " << found.width()
                           << "x" << found.height() << ", want " << want.x() << "," << want.y()
                           << " " << want.width() << "x" << want.height();
        EXPECT_NEAR(found.left(), want.left(), kSlack) << text.toStdString();
        EXPECT_NEAR(found.top(), want.top(), kSlack) << text.toStdString();
        EXPECT_NEAR(found.right(), want.right(), kSlack) << text.toStdString();
        EXPECT_NEAR(found.bottom(), want.bottom(), kSlack) << text.toStdString();
    }

    // The top bar: its height, the logo inside it and the caption buttons' pictures.
    void ExpectTopBar(const QImage &screen)
    {
        EXPECT_NEAR(EdgeFrom(screen, QPoint(S(150), S(10)), QPoint(0, 1), S(200)).y(),
                    S(kHeadBottom), kSlack)
            << "the left head's bottom";
        EXPECT_NEAR(EdgeFrom(screen, QPoint(S(560), S(40)), QPoint(0, 1), S(200)).y(),
                    S(kHeadBottom), kSlack)
            << "the right head's bottom";
        ExpectScaled(MarksBox(screen, S(kLogoArea)), kLogo, "the logo");
        const QRect glyphs = MarksBox(screen, S(kCaptionButtons).adjusted(S(2), 0, 0, -S(2)));
        ExpectScaled(glyphs,
                     QRect(QPoint(kCaptionGlyphsLeft, kCaptionGlyphsTop),
                           QPoint(kCaptionGlyphsRight, kCaptionGlyphsBottom)),
                     "the caption buttons' pictures");
    }

    // The list's search box, drawn over the band above the list.
    void ExpectSearchBox(const QImage &screen)
    {
        const QRgb band = At(screen, QPoint(S(200), S(kHeadBottom) + S(3)));
        const QRect box = BoxOf(screen, QRect(S(2), S(kHeadBottom) + S(3), S(245), S(40)),
                                [&](QRgb pixel) { return pixel != band && !Blue(pixel); });
        ExpectScaled(box, kSearchEdit, "the search box");
    }
};

// The first start: the welcome page in the sign box, its "Sign in" button, the top bar and the
// search box are the 96-DPI layout scaled.
TEST_P(ProgramDpi, TheWelcomePageIsTheLayoutScaled)
{
    if (!StartLargeDisplay())
        GTEST_SKIP() << "no Xvfb";
    Launch(first, QStringLiteral("xcb"));
    ASSERT_TRUE(WindowShows(20000)) << first.readAllStandardError().toStdString();
    ASSERT_TRUE(processEventsUntil([&] { return !WindowRect().isEmpty(); }));
    ASSERT_TRUE(WaitForStillWindow()) << "the window kept changing";
    Grab("welcome");
    const QImage screen = Screen();
    ASSERT_FALSE(screen.isNull());
    EXPECT_NEAR(window.width(), S(700), kSlack);
    EXPECT_NEAR(window.height(), S(500), kSlack);
    ExpectTopBar(screen);
    ExpectSearchBox(screen);

    // The button's blue, found in a column left of its caption.
    const int column = S(kSignBoxX) - S(100);
    int top = -1;
    for (int y = S(kHeadBottom); y < window.height() && top < 0; ++y) {
        if (Blue(At(screen, QPoint(column, y))))
            top = y;
    }
    ASSERT_GE(top, 0) << "no Sign in button";
    const QRect button = BoxOf(screen, QRect(S(255), top, S(440), S(60)), Blue);
    ExpectScaled(button.translated(0, -top), kSignButton, "the Sign in button");
}

// Signed in, with a conversation open: the top bar, the own user, the search box, the
// conversation header and the composer's frame are the 96-DPI layout scaled. A search that the
// service cannot answer says so in its status row, centred and ended with an ellipsis where the
// list is too narrow for it, never cut in a letter.
TEST_P(ProgramDpi, TheListWithAConversationOpenIsTheLayoutScaled)
{
    if (!StartLargeDisplay())
        GTEST_SKIP() << "no Xvfb";
    service.AddUser({kFriend, "Boris", "Friend", "", 2});
    AddHistory(kFriend, 6, "earlier ", UnixNow() - 600);
    // A name and a text longer than their places, above the open conversation.
    service.AddUser({kFirstFriend, "Konstantin", "Maximilianovich-Rimsky-Vasilievsky", "", 1});
    AddHistory(kFirstFriend, 1, "a text much longer than the row has room for, ", UnixNow() - 3600);
    // A name with room to spare, with letters of more than one code unit, in the third row.
    service.AddUser({kFirstFriend + 1, "Jos\u00e9", "N\u00fa\u00f1ez", "", 1});
    AddHistory(kFirstFriend + 1, 1, "hola ", UnixNow() - 7200);
    StoreSession();
    ASSERT_NO_FATAL_FAILURE(StartSignedIn());
    ASSERT_NO_FATAL_FAILURE(OpenFirstConversation());
    Grab("conversation");
    const QImage screen = Screen();
    ASSERT_FALSE(screen.isNull());
    ExpectTopBar(screen);
    ExpectSearchBox(screen);
    ExpectScaled(MarksBox(screen, S(kOwnUserArea)), kOwnAvatar, "the own user's picture");
    EXPECT_NEAR(EdgeFrom(screen, QPoint(S(600), S(kHeadBottom) + S(3)), QPoint(0, 1), S(200)).y(),
                S(kHeaderBottom), kSlack)
        << "the conversation header's bottom";
    EXPECT_NEAR(EdgeFrom(screen, QPoint(S(256), S(495)), QPoint(0, -1), S(200)).y(),
                S(kComposerTop), kSlack)
        << "the composer's top";

    // That name is drawn whole: its ink is as wide as the text, and its last letter stands as
    // tall as a letter, where an ellipsis would end it in low dots.
    const QRect nameArea = S(QRect(66, kRowTop + 2 * kRowHeight + 4, 130, 28));
    const QRgb rowBackground = At(screen, nameArea.topLeft());
    const auto nameInk = [&](QRgb pixel) { return qGray(pixel) < qGray(rowBackground) - 90; };
    const QRect name = BoxOf(screen, nameArea, nameInk);
    EXPECT_NEAR(
        name.width(),
        TextWidth(QStringLiteral("Segoe UI"), 16, QString::fromUtf8("Jos\u00e9 N\u00fa\u00f1ez")),
        S(4));
    const QRect lastLetter =
        BoxOf(screen, QRect(name.right() - S(2), nameArea.top(), S(3), nameArea.height()), nameInk);
    EXPECT_GE(lastLetter.height(), S(6)) << "the name ends in an ellipsis";

    service.InjectFault("messages.searchDialogs", ServiceFault::Error(10), 3);
    ClickAt(S(150), S(86));
    Type(QStringLiteral("Zed"));
    ASSERT_TRUE(processEventsUntil([&] { return service.CountOf("messages.searchDialogs") >= 1; }));
    const QRect row = S(kFirstResultRow);
    const auto statusText = [&](const QImage &screen) {
        const QRgb background = At(screen, row.topLeft());
        return BoxOf(screen, row,
                     [&](QRgb pixel) { return qGray(pixel) < qGray(background) - 60; });
    };
    ASSERT_TRUE(processEventsUntil([&] { return statusText(Screen()).width() > S(100); }))
        << "no status text";
    ASSERT_TRUE(WaitForStill(row.translated(window.topLeft())));
    Grab("search_failed");
    const QImage searched = Screen();
    const QRgb background = At(searched, row.topLeft());
    const QRect text = statusText(searched);
    // Centred in the pane.
    EXPECT_NEAR(text.left() - row.left(), row.right() - text.right(), S(12));
    // Whole, on as many lines as it needs: the widths of the lines' inks add up to the whole
    // text's, less the spaces where it was wrapped.
    const auto ink = [&](QRgb pixel) { return qGray(pixel) < qGray(background) - 60; };
    const auto inkedRow = [&](int y) {
        return !BoxOf(searched, QRect(row.left(), y, row.width(), 1), ink).isEmpty();
    };
    int inked = 0;
    int lines = 0;
    for (int y = text.top(); y <= text.bottom(); ++y) {
        int end = y;
        while (end <= text.bottom() && inkedRow(end))
            ++end;
        if (end == y)
            continue;
        inked += BoxOf(searched, QRect(row.left(), y, row.width(), end - y), ink).width();
        ++lines;
        y = end;
    }
    const QString status = QStringLiteral("Search is not available offline");
    const int whole = TextWidth(QStringLiteral("Segoe UI"), 16, status) -
                      (lines - 1) * TextWidth(QStringLiteral("Segoe UI"), 16, QStringLiteral(" "));
    EXPECT_NEAR(inked, whole, S(3) * lines) << lines << " lines";
}

// The sign-in pages in the window: the login page's bands, boxes and button, and the code page
// that a two-factor account is asked for, are their 96-DPI sizes scaled.
TEST_P(ProgramDpi, TheSignInPagesAreTheirLayoutScaled)
{
    if (!StartLargeDisplay())
        GTEST_SKIP() << "no Xvfb";
    service.RequireTwoFactor("40412");
    StartWithoutAccount();
    ASSERT_FALSE(WindowRect().isEmpty());
    ASSERT_TRUE(WaitForStillWindow()) << "the window kept changing";
    Grab("login");
    // Where the colour is found right of the list.
    const auto boxOf = [&](const QImage &screen, QRgb colour) {
        return BoxOf(screen,
                     QRect(QPoint(S(255), S(kHeadBottom) + S(2)),
                           QPoint(window.width() - S(4), window.height() - S(4))),
                     [colour](QRgb pixel) { return pixel == colour; });
    };
    const QImage login = Screen();
    ASSERT_FALSE(login.isNull());
    EXPECT_NEAR(boxOf(login, kTitleBand).height(), S(59), kSlack) << "the title band";
    EXPECT_NEAR(boxOf(login, kInfoBand).height(), S(52), kSlack) << "the info band";
    const QRect button = boxOf(login, kLoginButton);
    EXPECT_NEAR(button.width(), S(160), kSlack) << "the login button";
    EXPECT_NEAR(button.height(), S(28), kSlack) << "the login button";
    EXPECT_NEAR(boxOf(login, kBoxFrame).width(), S(160), kSlack) << "the login boxes";

    ASSERT_NO_FATAL_FAILURE(TypeLogin(QStringLiteral("pass")));
    Key(QStringLiteral("Return"));
    ASSERT_TRUE(processEventsUntil([&] { return service.CountOf("token") == 1; }));
    // The code page has one box where the login page has two.
    ASSERT_TRUE(processEventsUntil([&] {
        WindowRect();
        return std::abs(boxOf(Screen(), kBoxFrame).height() - S(29)) <= kSlack;
    })) << "the code page did not show";
    ASSERT_TRUE(WaitForStillWindow()) << "the window kept changing";
    Grab("code");
    const QImage code = Screen();
    EXPECT_NEAR(boxOf(code, kTitleBand).height(), S(59), kSlack) << "the title band";
    const QRect submit = boxOf(code, kLoginButton);
    EXPECT_NEAR(submit.width(), S(160), kSlack) << "the submit button";
    EXPECT_NEAR(submit.height(), S(28), kSlack) << "the submit button";
    const QRect box = boxOf(code, kBoxFrame);
    EXPECT_NEAR(box.width(), S(160), kSlack) << "the code box";
    EXPECT_NEAR(box.height(), S(29), kSlack) << "the code box";
}

// A chat's title in the conversation header is drawn on the header's own colour: no box of
// white behind its words.
TEST_P(ProgramDpi, AChatsTitleIsDrawnOnTheHeadersColour)
{
    if (!StartLargeDisplay())
        GTEST_SKIP() << "no Xvfb";
    constexpr int64_t kChatId = 7;
    service.AddUser({kFriend, "Boris", "Friend", "", 2});
    service.AddChat({kChatId, "Reading circle of the old town", kSelf, {kSelf, kFriend}, ""});
    ServiceMessage line;
    line.PeerId = ServiceDouble::kChatBase + kChatId;
    line.FromId = kFriend;
    line.Unread = false;
    line.Date = UnixNow() - 60;
    line.Body = "see you there";
    service.AddMessage(line);
    StoreSession();
    ASSERT_NO_FATAL_FAILURE(StartSignedIn());
    // The list's page may come after the session started: a click before it finds no row.
    ASSERT_TRUE(WaitForRow(0)) << "the list did not show the chat";
    ClickAt(S(kListX), S(kFirstRowY));
    ASSERT_TRUE(processEventsUntil([&] { return InkIn(Screen(), S(kChatTitle)) > S(20); }))
        << "the chat's title did not show";
    ASSERT_TRUE(WaitForStillWindow()) << "the window kept changing";
    Grab("chat_header");
    const QImage screen = Screen();
    const QRect title = S(kChatTitle).translated(window.topLeft());
    EXPECT_GT(PixelsNear(screen, title, kHeaderColour),
              int64_t(title.width()) * title.height() / 2);
    EXPECT_EQ(CountPixels(screen, title, [](QRgb pixel) { return pixel == 0xFFFFFFFF; }), 0);
}

// A hint's text is drawn on the hint's own colour, never on a box of white behind each word:
// the hint of the conversation header's button and the one of a row of the list.
TEST_P(ProgramDpi, HintsAreDrawnOnTheirOwnColour)
{
    if (!StartLargeDisplay())
        GTEST_SKIP() << "no Xvfb";
    service.AddUser({kFriend, "Boris", "Friend", "", 2});
    AddHistory(kFriend, 3, "history ", UnixNow() - 600);
    StoreSession();
    ASSERT_NO_FATAL_FAILURE(StartSignedIn());
    ASSERT_NO_FATAL_FAILURE(OpenFirstConversation());
    const struct {
        const char *what;
        QPoint at;
    } places[] = {
        {"details", QPoint(S(kDetailsX), S(kDetailsY))},
        {"row", QPoint(S(kListX), S(kFirstRowY))},
    };
    for (const auto &place : places) {
        SCOPED_TRACE(place.what);
        // The hint goes again after a few seconds, which a loaded machine may spend on a grab or
        // two: what is checked is the very picture that showed it, its colour and its text (ink
        // alone may be whatever lay under its place once it went), and the pointer comes again
        // while no picture caught it.
        QImage screen;
        QRect inside;
        bool hinted = false;
        const bool shown = processEventsUntil(
            [&] {
                HoverAt(S(kViewX), S(kViewY));
                const std::vector<QRect> before = WindowsOf(first);
                HoverAt(place.at.x(), place.at.y());
                const QRect hint = WaitForNewWindow(first, before);
                if (hint.isEmpty())
                    return false;
                hinted = true;
                // Inside its frame.
                inside = hint.adjusted(S(1), S(1), -S(1), -S(1));
                return TryUntil(
                    [&] {
                        screen = Screen();
                        return PixelsNear(screen, inside, kHintColour) >
                                   int64_t(inside.width()) * inside.height() / 2 &&
                               InkBox(screen, inside).width() > S(20);
                    },
                    10000);
            },
            3 * kLeastWaitMs);
        KeepForReview(screen, QStringLiteral("dpi_%1_hint_%2.png").arg(GetParam()).arg(place.what));
        ASSERT_TRUE(hinted) << "no hint showed";
        ASSERT_TRUE(shown) << "the hint did not show on its colour with its text";
        EXPECT_EQ(CountPixels(screen, inside, [](QRgb pixel) { return pixel == 0xFFFFFFFF; }), 0);
    }
}

// The notification style the user chose reads whole on its closed drop-down.
TEST_P(ProgramDpi, TheChosenNotificationStyleReadsWhole)
{
    if (!StartLargeDisplay())
        GTEST_SKIP() << "no Xvfb";
    StoreSession([] { VeltoOpts->SetCurToast(2); });
    ASSERT_NO_FATAL_FAILURE(StartSignedIn());
    // The settings window from the main menu's first item.
    const std::vector<QRect> before = WindowsOf(first);
    ClickAt(S(kMenuX), S(kMenuY));
    ASSERT_FALSE(WaitForNewWindow(first, before).isEmpty()) << "no menu opened";
    Key(QStringLiteral("Down"));
    Key(QStringLiteral("Return"));
    const QRect settings = WaitForWindowNamed(QStringLiteral("^Settings"));
    ASSERT_FALSE(settings.isEmpty()) << "the settings window did not open";
    const QImage beforePage = Screen().copy(settings);
    ClickOnScreen(settings.topLeft() + S(kNotificationsPage));
    ASSERT_TRUE(WaitForRedrawn(settings, beforePage)) << "the page did not open";
    GrabScreen(QStringLiteral("dpi_%1_notifications_page.png").arg(GetParam()));
    const QRect box = S(kStyleBox).translated(settings.topLeft());
    // The text's black, told from the grey of the box's arrow and frame.
    const QImage screen = Screen();
    QRect text;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            if (screen.rect().contains(x, y) && qGray(screen.pixel(x, y)) < 60)
                text |= QRect(x, y, 1, 1);
    ASSERT_FALSE(text.isEmpty()) << "no text in the drop-down";
    EXPECT_NEAR(text.width(),
                TextWidth(QStringLiteral("Tahoma"), 11, QStringLiteral("System notifications")),
                S(3));
}

INSTANTIATE_TEST_SUITE_P(Screens, ProgramDpi, ::testing::Values(96, 144, 192));

// A 96-DPI length at a DPI.
int ScaledTo(int n, int dpi)
{
    return (n * dpi + 48) / 96;
}

// The search box's texts measured on the screen at one DPI.
struct SearchBoxLooks {
    QSize Placeholder;
    QSize Letter; // one letter typed into it
    QSize Caret;
};

// What the desktop's style draws for the program, measured on the screen at one DPI.
struct StyleLooks {
    QSize Hint; // the hint of the main menu's button
    QSize MainMenu;
    QSize RowMenu;      // a conversation's menu in the list
    QRect SubmenuArrow; // the arrow of its submenu item, in the menu
    QSize MessageMenu;  // an own message's menu in the view
    QRect ListArrow;    // the arrow of the notification style's drop-down, in the drop-down
    QSize StyleList;    // the list that drop-down opens
};

// The parts of the program that the desktop's style draws, at more pixels per inch than 96: each
// is its 96-DPI look scaled, as the program's own parts are.
class ProgramStyleDpi : public ProgramFixture
{
protected:
    // A click with a button at a point of the main window, and the popup it opens; empty when
    // none opened.
    QRect PopupAt(int x, int y, const QString &button)
    {
        const std::vector<QRect> before = WindowsOf(first);
        ClickAt(x, y, button);
        return WaitForNewWindow(first, before);
    }

    // A screen area, a little larger, as a picture under the build folder for a person to look at.
    void GrabArea(const QString &name, const QRect &area)
    {
        const QString dir = QDir::current().filePath(QStringLiteral("review"));
        QDir().mkpath(dir);
        EXPECT_TRUE(
            Screen().copy(area.adjusted(-20, -20, 20, 20)).save(dir + QLatin1Char('/') + name));
    }

    // Escape closes the popup that shows.
    void Dismiss(const QRect &popup)
    {
        Key(QStringLiteral("Escape"));
        EXPECT_TRUE(processEventsUntil([&] {
            const std::vector<QRect> shown = WindowsOf(first);
            return std::find(shown.begin(), shown.end(), popup) == shown.end();
        }));
    }

    // The program started at the DPI with a conversation of a few messages, the user's own the
    // second, and what the style draws in it measured.
    StyleLooks MeasureAt(int dpi)
    {
        const QString tag = QString::number(dpi);
        StyleLooks looks;
        AtDpi(dpi);
        StartSignedIn();
        if (::testing::Test::HasFatalFailure())
            return looks;
        // The pointer rests on the main menu's button until its hint shows, and clicks it.
        PointAt(window.topLeft() + QPoint(S(kMenuX), S(kMenuY)));
        looks.Hint = WaitForNewWindow(first, WindowsOf(first)).size();
        const QRect mainMenu = PopupAt(S(kMenuX), S(kMenuY), QStringLiteral("1"));
        looks.MainMenu = mainMenu.size();
        WaitForStill(mainMenu);
        GrabArea(QStringLiteral("style_%1_main_menu.png").arg(tag), mainMenu);
        Dismiss(mainMenu);

        // The conversation's menu: a submenu, then the delete item.
        EXPECT_TRUE(WaitForRow(0)) << "the list did not show";
        const QRect rowMenu = PopupAt(S(kListX), S(kFirstRowY), QStringLiteral("3"));
        looks.RowMenu = rowMenu.size();
        WaitForStill(rowMenu);
        GrabArea(QStringLiteral("style_%1_row_menu.png").arg(tag), rowMenu);
        const QRect arrowArea(rowMenu.right() - S(24), rowMenu.top() + S(2), S(22),
                              rowMenu.height() / 2 - S(4));
        looks.SubmenuArrow = InkBox(Screen(), arrowArea).translated(-rowMenu.topLeft());
        Dismiss(rowMenu);

        OpenFirstConversation();
        if (::testing::Test::HasFatalFailure())
            return looks;
        EXPECT_TRUE(WaitForOwnBubbleAt(S(QPoint(kOwnBubbleX, kOwnBubbleY))))
            << "the user's own message did not show";
        const QRect messageMenu = PopupAt(S(kOwnBubbleX), S(kOwnBubbleY), QStringLiteral("3"));
        looks.MessageMenu = messageMenu.size();
        WaitForStill(messageMenu);
        GrabArea(QStringLiteral("style_%1_message_menu.png").arg(tag), messageMenu);
        Dismiss(messageMenu);

        // The settings window from the main menu's first item, at its notifications page.
        EXPECT_FALSE(PopupAt(S(kMenuX), S(kMenuY), QStringLiteral("1")).isEmpty());
        Key(QStringLiteral("Down"));
        Key(QStringLiteral("Return"));
        const QRect settings = WaitForWindowNamed(QStringLiteral("^Settings"));
        EXPECT_FALSE(settings.isEmpty()) << "the settings window did not open";
        if (settings.isEmpty())
            return looks;
        const QImage beforePage = Screen().copy(settings);
        ClickOnScreen(settings.topLeft() + QPoint(S(90), S(48) + S(24)));
        EXPECT_TRUE(WaitForRedrawn(settings, beforePage)) << "the page did not open";
        const QRect styleBox =
            QRect(S(180) + S(47), S(127), S(306), S(21)).translated(settings.topLeft());
        GrabArea(QStringLiteral("style_%1_settings_box.png").arg(tag), styleBox);
        // Right of the text's room, inside the frame.
        const QRect listArrowArea(styleBox.right() - S(18), styleBox.top() + S(3), S(15),
                                  styleBox.height() - S(6));
        looks.ListArrow = InkBox(Screen(), listArrowArea).translated(-styleBox.topLeft());
        const std::vector<QRect> before = WindowsOf(first);
        ClickOnScreen(styleBox.center());
        const QRect list = WaitForNewWindow(first, before);
        looks.StyleList = list.size();
        WaitForStill(list);
        GrabArea(QStringLiteral("style_%1_settings_list.png").arg(tag), list.united(styleBox));
        Dismiss(list);
        Quit(first);
        return looks;
    }

    // The program started at the DPI, its search box's placeholder measured, then a letter
    // typed into the box and its caret.
    SearchBoxLooks MeasureSearchBoxAt(int dpi)
    {
        const QString tag = QString::number(dpi);
        SearchBoxLooks looks;
        AtDpi(dpi);
        StartSignedIn();
        if (::testing::Test::HasFatalFailure())
            return looks;
        // Right of the box's icon, inside its frame.
        const QRect placeholder = QRect(S(45), S(73), S(190), S(26)).translated(window.topLeft());
        looks.Placeholder = InkBox(Screen(), placeholder).size();
        GrabArea(QStringLiteral("search_%1_placeholder.png").arg(tag), placeholder);

        ClickAt(S(150), S(86));
        Type(QStringLiteral("W"));
        const QRect edit = QRect(S(14), S(74), S(100), S(24)).translated(window.topLeft());
        EXPECT_TRUE(processEventsUntil([&] { return !InkBox(Screen(), edit).isEmpty(); }))
            << "the letter did not show";
        // The caret blinks: of screens taken until it was seen both on and off, the one with the
        // least ink and the one with the most differ in the caret alone.
        QImage fewest, most;
        int64_t fewestInk = INT64_MAX, mostInk = -1;
        EXPECT_TRUE(processEventsUntil(
            [&] {
                const QImage screen = Screen();
                const QRgb fill = screen.pixel(edit.topLeft());
                const int64_t ink = CountPixels(screen, edit, [&](QRgb pixel) {
                    return std::abs(qGray(pixel) - qGray(fill)) > 40;
                });
                if (ink < fewestInk) {
                    fewestInk = ink;
                    fewest = screen;
                }
                if (ink > mostInk) {
                    mostInk = ink;
                    most = screen;
                }
                return mostInk > fewestInk;
            },
            60000))
            << "the caret was not seen blinking";
        looks.Letter = InkBox(fewest, edit).size();
        QRect caret;
        for (int y = edit.top(); y <= edit.bottom(); ++y)
            for (int x = edit.left(); x <= edit.right(); ++x)
                if (std::abs(qGray(most.pixel(x, y)) - qGray(fewest.pixel(x, y))) > 40)
                    caret |= QRect(x, y, 1, 1);
        looks.Caret = caret.size();
        GrabArea(QStringLiteral("search_%1_letter.png").arg(tag), edit);
        Quit(first);
        return looks;
    }

    // A size found at a DPI against the 96-DPI one scaled.
    static void ExpectScaled(QSize found, QSize at96, int dpi, const char *what)
    {
        SCOPED_TRACE(what);
        EXPECT_FALSE(at96.isEmpty());
        EXPECT_NEAR(found.width(), ScaledTo(at96.width(), dpi), 2);
        EXPECT_NEAR(found.height(), ScaledTo(at96.height(), dpi), 2);
    }
    static void ExpectScaled(const QRect &found, const QRect &at96, int dpi, const char *what)
    {
        SCOPED_TRACE(what);
        EXPECT_FALSE(at96.isEmpty());
        EXPECT_NEAR(found.left(), ScaledTo(at96.left(), dpi), 2);
        EXPECT_NEAR(found.top(), ScaledTo(at96.top(), dpi), 2);
        ExpectScaled(found.size(), at96.size(), dpi, what);
    }
};

// The menus, the submenu's arrow, the settings' drop-down with its arrow and the list it opens,
// and the hint are their 96-DPI looks scaled.
TEST_F(ProgramStyleDpi, MenusListsAndHintsAreTheir96DpiLooksScaled)
{
    if (!StartDisplay(QSize(1700, 1200)))
        GTEST_SKIP() << "no Xvfb";
    service.AddUser({kFriend, "Boris", "Friend", "", 2});
    AddHistory(kFriend, 3, "history ", UnixNow() - 600);
    StoreSession();
    const StyleLooks at96 = MeasureAt(96);
    ASSERT_FALSE(HasFailure());
    for (int dpi : {144, 192}) {
        SCOPED_TRACE(dpi);
        const StyleLooks found = MeasureAt(dpi);
        ASSERT_FALSE(HasFatalFailure());
        ExpectScaled(found.Hint, at96.Hint, dpi, "the hint");
        ExpectScaled(found.MainMenu, at96.MainMenu, dpi, "the main menu");
        ExpectScaled(found.RowMenu, at96.RowMenu, dpi, "a conversation's menu");
        ExpectScaled(found.SubmenuArrow, at96.SubmenuArrow, dpi, "the submenu's arrow");
        ExpectScaled(found.MessageMenu, at96.MessageMenu, dpi, "a message's menu");
        ExpectScaled(found.ListArrow, at96.ListArrow, dpi, "the drop-down's arrow");
        ExpectScaled(found.StyleList, at96.StyleList, dpi, "the list the drop-down opens");
    }
}

// The search box's placeholder, a letter typed into it and the caret after it are their 96-DPI
// looks scaled, as every other text of the window.
TEST_F(ProgramStyleDpi, TheSearchBoxsTextIsIts96DpiLookScaled)
{
    if (!StartDisplay(QSize(1700, 1200)))
        GTEST_SKIP() << "no Xvfb";
    StoreSession();
    const SearchBoxLooks at96 = MeasureSearchBoxAt(96);
    ASSERT_FALSE(HasFailure());
    ASSERT_FALSE(at96.Caret.isEmpty()) << "no caret found";
    for (int dpi : {144, 192}) {
        SCOPED_TRACE(dpi);
        const SearchBoxLooks found = MeasureSearchBoxAt(dpi);
        ASSERT_FALSE(HasFatalFailure());
        ExpectScaled(found.Placeholder, at96.Placeholder, dpi, "the placeholder");
        ExpectScaled(found.Letter, at96.Letter, dpi, "a typed letter");
        EXPECT_EQ(found.Caret.width(), ScaledTo(at96.Caret.width(), dpi)) << "the caret's width";
        EXPECT_NEAR(found.Caret.height(), ScaledTo(at96.Caret.height(), dpi), 2)
            << "the caret's height";
    }
}

// The chooser of the files to attach is its 96-DPI look scaled, as the program's own windows
// are.
TEST_F(ProgramStyleDpi, TheAttachFilesDialogIsIts96DpiLookScaled)
{
    if (!StartDisplay(QSize(1700, 1200)))
        GTEST_SKIP() << "no Xvfb";
    service.AddUser({kFriend, "Boris", "Friend", "", 2});
    AddHistory(kFriend, 3, "history ", UnixNow() - 600);
    StoreSession();
    QSize at96;
    for (int dpi : {96, 144, 192}) {
        SCOPED_TRACE(dpi);
        AtDpi(dpi);
        ASSERT_NO_FATAL_FAILURE(StartSignedIn());
        ASSERT_NO_FATAL_FAILURE(OpenFirstConversation());
        const std::vector<QRect> before = WindowsOf(first);
        ClickAt(S(kAttachX), S(kComposerY));
        const QRect dialog = WaitForNewWindow(first, before);
        ASSERT_FALSE(dialog.isEmpty()) << "no dialog showed";
        WaitForStill(dialog);
        GrabArea(QStringLiteral("style_%1_attach_files.png").arg(dpi), dialog);
        first.kill();
        first.waitForFinished(kLeastWaitMs);
        if (dpi == 96)
            at96 = dialog.size();
        else
            ExpectScaled(dialog.size(), at96, dpi, "the dialog");
    }
}

// The box that says why the program cannot start is its 96-DPI look scaled.
TEST_F(ProgramStyleDpi, TheMessageBoxIsIts96DpiLookScaled)
{
    if (!StartDisplay(QSize(1700, 1200)))
        GTEST_SKIP() << "no Xvfb";
    ASSERT_TRUE(QFile::remove(install.UiDir() + QStringLiteral("/ui.dll")));
    QSize at96;
    for (int dpi : {96, 144, 192}) {
        SCOPED_TRACE(dpi);
        AtDpi(dpi);
        Launch(first, QStringLiteral("xcb"));
        const QRect box = WaitForNewWindow(first, {});
        ASSERT_FALSE(box.isEmpty()) << "no box showed";
        WaitForStill(box);
        GrabArea(QStringLiteral("style_%1_message_box.png").arg(dpi), box);
        first.kill();
        first.waitForFinished(kLeastWaitMs);
        if (dpi == 96)
            at96 = box.size();
        else
            ExpectScaled(box.size(), at96, dpi, "the box");
    }
}

} // namespace
} // namespace torva::test
