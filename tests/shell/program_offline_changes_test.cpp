#include "program_fixture.h"

#include <algorithm>
#include <optional>

namespace torva::test
{
namespace
{

// Where the parts lie in the window at 96 DPI.
inline const QRect kMessageArea(252, 64, 446, 380); // right of the list, below the heads
inline const QRect kLeftHead(1, 1, 240, 60);        // the logo and the main menu's button
// Inside every notice's bubble: it is centred across the conversation area, its top a little
// above the area's middle.
inline const QPoint kInsideNotice(475, 266);
constexpr int kSecondRowY = kFirstRowY + kRowHeight;
constexpr int kQuestionOkY = 276; // the OK button of the questions about a conversation
constexpr int kShareOkY = 301;    // the OK button of the recommendation's question
constexpr int kEmptyListY = 450;  // below the list's rows
// The inset of the notice's text inside its bubble, left and right.
constexpr int kNoticeHInset = 12;

// A notice over the conversation area as a screen shows it: its bubble and, top to bottom, the
// rectangle the ink of each line of its text covers.
struct Notice {
    QRect Bubble;
    std::vector<QRect> Lines;

    int WidestLine() const
    {
        int widest = 0;
        for (const QRect &line : Lines)
            widest = std::max(widest, line.width());
        return widest;
    }
};

// What the user is told about the changes he makes while the service is out of reach, on screens
// of 96 and 192 pixels per inch, in the window's first size.
class ProgramOfflineChanges : public ScaledProgramFixture
{
protected:
    void Grab(const char *what)
    {
        GrabScreen(QStringLiteral("offline_changes_%1_%2.png").arg(GetParam()).arg(what));
    }

    // The notice's bubble is the popup's dark blue laid over whatever lies below it, and its text
    // is white; the text of the messages is a dark blue too, but never in a long run.
    static bool BubblePixel(QRgb pixel)
    {
        return qRed(pixel) < 80 && qGreen(pixel) < 95 && qBlue(pixel) < 115 &&
               qBlue(pixel) - qRed(pixel) >= 15;
    }

    // The longest run of the bubble's blue along a row of an area.
    static QRect LongestRun(const QImage &screen, int y, const QRect &area)
    {
        QRect longest;
        QRect run;
        for (int x = area.left(); x <= area.right(); ++x) {
            if (!BubblePixel(screen.pixel(x, y))) {
                run = QRect();
                continue;
            }
            run |= QRect(x, y, 1, 1);
            if (run.width() > longest.width())
                longest = run;
        }
        return longest;
    }

    // The bubble's top is the first row crossed by a long run of its blue; its sides are where
    // that run ends a little lower, above the text; its bottom is where its blue ends down a
    // column inside its left edge, left of the text.
    std::optional<Notice> FindNotice(const QImage &screen) const
    {
        const QRect area = S(kMessageArea).translated(window.topLeft()).intersected(screen.rect());
        int top = area.top();
        while (top <= area.bottom() && LongestRun(screen, top, area).width() < S(120))
            ++top;
        if (top + S(20) > area.bottom())
            return std::nullopt;
        const QRect band = LongestRun(screen, top + S(4), area);
        if (band.width() < S(120))
            return std::nullopt;
        const int column = band.left() + S(6);
        int bottom = top;
        while (bottom < area.bottom() && BubblePixel(screen.pixel(column, bottom + 1)))
            ++bottom;
        if (bottom - top < S(20))
            return std::nullopt;
        const QRect bubble(QPoint(band.left(), top), QPoint(band.right(), bottom));
        Notice notice;
        notice.Bubble = bubble;
        // Rows with white ink, clear of the bubble's rounded corners, gathered into lines.
        const QRect inside = bubble.adjusted(S(2), S(3), -S(2), -S(3));
        QRect line;
        for (int y = inside.top(); y <= inside.bottom(); ++y) {
            QRect ink;
            for (int x = inside.left(); x <= inside.right(); ++x) {
                if (qGray(screen.pixel(x, y)) >= 150)
                    ink |= QRect(x, y, 1, 1);
            }
            if (!ink.isEmpty()) {
                line |= ink;
            } else if (!line.isEmpty()) {
                notice.Lines.push_back(line);
                line = QRect();
            }
        }
        if (!line.isEmpty())
            notice.Lines.push_back(line);
        return notice;
    }

    // The pointer rests where the next notice shows, from before it shows: a notice stays while
    // the pointer is on it, and a loaded machine may take longer than the notice's own three
    // seconds to picture the screen twice.
    void RestWhereTheNoticeShows()
    {
        PointAt(window.topLeft() + S(kInsideNotice));
    }

    // Waits for a notice to show whole (two screens in a row agree on it, so that it no longer
    // fades in); a notice with no bubble when none came.
    Notice WaitForNotice(const char *what)
    {
        std::optional<Notice> last;
        Notice settled;
        const bool shown = processEventsUntil(
            [&] {
                const std::optional<Notice> now = FindNotice(Screen());
                const bool same = now && last && now->Bubble == last->Bubble &&
                                  now->Lines == last->Lines && !now->Lines.empty();
                last = now;
                if (same)
                    settled = *now;
                return same;
            },
            60000);
        Grab(what);
        EXPECT_TRUE(shown) << what << ": no notice showed";
        return settled;
    }

    // A notice gone, so that the next one is seen from its start.
    void WaitForNoNotice()
    {
        PointAt(window.topLeft() + QPoint(S(kListX), S(kEmptyListY)));
        EXPECT_TRUE(processEventsUntil([&] { return !FindNotice(Screen()).has_value(); }))
            << "the notice stayed";
    }

    // The notice tells all of its text: the lines its bubble was measured for are all drawn, so
    // that the widest of them spans the bubble inside its insets; a line that lost its last word
    // to a line the bubble has no room for would be narrower by that word.
    void ExpectWhole(const Notice &notice, size_t lines, const char *what)
    {
        SCOPED_TRACE(what);
        ASSERT_FALSE(notice.Bubble.isEmpty());
        EXPECT_EQ(notice.Lines.size(), lines);
        const int inner = notice.Bubble.width() - 2 * S(kNoticeHInset);
        EXPECT_GE(notice.WidestLine(), inner - S(4)) << "of " << inner;
        EXPECT_LE(notice.WidestLine(), inner + S(2)) << "of " << inner;
    }

    // A part of the window as a screen shows it.
    QImage Part(const QImage &screen, const QRect &at96) const
    {
        return screen.copy(S(at96).translated(window.topLeft()));
    }

    // A question answered OK where its button lies; the notice that follows shows once the box
    // has gone, the window no longer darkened behind it.
    void AnswerOk(int okY, const QImage &beforeQuestion)
    {
        ASSERT_TRUE(processEventsUntil(
            [&] { return Part(Screen(), kLeftHead) != Part(beforeQuestion, kLeftHead); }))
            << "no question darkened the window";
        ASSERT_NO_FATAL_FAILURE(ClickOkWhenShown(S(QPoint(kViewX - 100, okY))));
        RestWhereTheNoticeShows();
    }

    // The window's list shows its first row's name, and a click opens that conversation with
    // its history.
    void OpenFirstRowWhenShown(const char *what)
    {
        ASSERT_TRUE(FocusWindow());
        ASSERT_FALSE(WindowRect().isEmpty());
        ASSERT_NO_FATAL_FAILURE(OpenFirstConversation());
        const bool shown = WaitForOwnBubbleAt(S(QPoint(kOwnBubbleX, kOwnBubbleY)));
        Grab(what);
        ASSERT_TRUE(shown) << "Boris's history did not show";
    }

    void ExpectNoticeAfterQuestion(const QImage &beforeQuestion, const char *what)
    {
        const Notice notice = WaitForNotice(what);
        ExpectWhole(notice, 2, what);
        EXPECT_EQ(Part(Screen(), kLeftHead), Part(beforeQuestion, kLeftHead))
            << what << ": the question's box is still there";
        WaitForNoNotice();
    }
};

// Boris (muted) and a group chat are stored from a session, and the session goes on while the
// service goes away: unmuting Boris and recommending the program fail, and the notices say so in
// the words of a start without the service (no request or error numbers), all of their text.
// Then the program starts again while the service stays away: deleting a message, muting Boris,
// leaving and deleting the chat and recommending the program each tell, once the question (if
// any) has closed, that the server could not be reached, in two whole lines. Back with the
// service, none of those changes is made there afterwards.
TEST_P(ProgramOfflineChanges, EachRefusedChangeSaysTheServerIsOutOfReach)
{
    if (!StartLargeDisplay())
        GTEST_SKIP() << "no Xvfb";
    constexpr int64_t kChat = ServiceDouble::kChatBase + 7;
    service.AddUser({kFriend, "Boris", "Friend", "", 2});
    service.AddChat({7, "Reading circle", kSelf, {kSelf, kFriend}, ""});
    AddOwnMessage(kChat, "see you there", UnixNow() - 600);
    AddHistory(kFriend, 3, "stored line ", UnixNow() - 60);
    service.MutePeer(kFriend, -1, true);
    StoreSession();
    Launch(first, QStringLiteral("xcb"));
    ASSERT_TRUE(WindowShows(20000)) << first.readAllStandardError().toStdString();
    ASSERT_TRUE(processEventsUntil([&] { return service.HeldPolls() > 0; }));
    ASSERT_NO_FATAL_FAILURE(OpenFirstRowWhenShown("online_history"));

    service.Refuse();
    // Boris's menu while he is muted: unmute, then delete.
    ChooseFromMenuAt(S(kListX), S(kFirstRowY), QStringLiteral("3"), 2);
    RestWhereTheNoticeShows();
    const Notice unmuteLost = WaitForNotice("unmute_lost");
    ExpectWhole(unmuteLost, 2, "unmute while the service is lost");
    WaitForNoNotice();
    // The recommendation goes out, and is given up after its retries with a word.
    QImage before = Screen();
    ChooseFromMenuAt(S(kMenuX), S(kMenuY), QStringLiteral("1"), 3);
    ASSERT_NO_FATAL_FAILURE(AnswerOk(kShareOkY, before));
    ExpectWhole(WaitForNotice("recommend_lost"), 2, "recommend while the service is lost");
    WaitForNoNotice();
    Quit(first);

    Launch(second, QStringLiteral("xcb"));
    ASSERT_TRUE(WindowShows(20000)) << second.readAllStandardError().toStdString();
    ASSERT_NO_FATAL_FAILURE(OpenFirstRowWhenShown("offline_history"));
    ASSERT_FALSE(FindNotice(Screen()).has_value());

    // The own message's menu: its delete item is the second from the end.
    before = Screen();
    ASSERT_NO_FATAL_FAILURE(ChooseFromOwnMessageMenu(S(QPoint(kOwnBubbleX, kOwnBubbleY)), 2));
    ASSERT_NO_FATAL_FAILURE(AnswerOk(kMsgBoxOkY, before));
    ExpectNoticeAfterQuestion(before, "delete_message");

    // Boris is no longer muted in this run: the mute submenu, then its first item, for ever.
    // Keys meant for the submenu wait for its window: sooner, the menu behind it takes them.
    const std::vector<QRect> windowsBefore = WindowsOf(second);
    ChooseFromMenuAt(S(kListX), S(kFirstRowY), QStringLiteral("3"), 2);
    // The menu and its submenu, which opens right of it.
    QRect submenu;
    ASSERT_TRUE(processEventsUntil([&] {
        const std::vector<QRect> opened = NewWindows(second, windowsBefore);
        if (opened.size() < 2)
            return false;
        submenu = *std::max_element(opened.begin(), opened.end(),
                                    [](const QRect &a, const QRect &b) { return a.x() < b.x(); });
        return true;
    })) << "no submenu opened";
    // Keys sent before the submenu is drawn may go to the menu behind it. Opened from the
    // keyboard, it shows its first item chosen already.
    ASSERT_TRUE(WaitForStill(submenu));
    Key(QStringLiteral("Right"));
    Key(QStringLiteral("Return"));
    RestWhereTheNoticeShows();
    const Notice mute = WaitForNotice("mute");
    ExpectWhole(mute, 2, "mute");
    // One text, mid-session as at the start.
    EXPECT_EQ(mute.Bubble.size(), unmuteLost.Bubble.size());
    EXPECT_EQ(mute.WidestLine(), unmuteLost.WidestLine());
    WaitForNoNotice();

    // The chat's menu: leave, the mute submenu, delete.
    before = Screen();
    ChooseFromMenuAt(S(kListX), S(kSecondRowY), QStringLiteral("3"), 3);
    ASSERT_NO_FATAL_FAILURE(AnswerOk(kQuestionOkY, before));
    ExpectNoticeAfterQuestion(before, "leave_chat");

    before = Screen();
    ChooseFromMenuAt(S(kListX), S(kSecondRowY), QStringLiteral("3"), 1);
    ASSERT_NO_FATAL_FAILURE(AnswerOk(kQuestionOkY, before));
    ExpectNoticeAfterQuestion(before, "delete_chat");

    // The main menu: the recommendation is the third item from the end.
    before = Screen();
    ChooseFromMenuAt(S(kMenuX), S(kMenuY), QStringLiteral("1"), 3);
    ASSERT_NO_FATAL_FAILURE(AnswerOk(kShareOkY, before));
    ExpectNoticeAfterQuestion(before, "recommend");

    // A change kept for later would go out with the session's start, or with the request
    // manager's retries a second or a few on: the long poll, answered every half second, counts
    // that time on the program's own turns, each taken after it handled the answer before.
    service.SetLongPollHold(std::chrono::milliseconds(500));
    ASSERT_TRUE(service.Resume());
    ASSERT_TRUE(processEventsUntil([&] { return service.HeldPolls() > 0; }))
        << second.readAllStandardError().toStdString();
    const size_t polls = service.CountOf("a_check");
    ASSERT_TRUE(processEventsUntil([&] { return service.CountOf("a_check") >= polls + 8; }));
    for (const char *method : {"messages.delete", "execute.setSilence", "messages.removeChatUser",
                               "execute.delDialog", "wall.post"})
        EXPECT_EQ(service.CountOf(method), 0u) << method;
    EXPECT_EQ(service.MutedUntil(kFriend), -1);
    EXPECT_TRUE(ServiceHas(kFriend, "stored line 1"));
}

INSTANTIATE_TEST_SUITE_P(Screens, ProgramOfflineChanges, ::testing::Values(96, 192));

} // namespace
} // namespace torva::test
