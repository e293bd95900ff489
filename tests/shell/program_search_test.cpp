#include "program_fixture.h"

namespace torva::test
{
namespace
{

// Where the parts lie in the window at 96 DPI.
constexpr int kSearchX = 150; // a point inside the search box
constexpr int kSearchY = 86;
inline const QRect kSearchBox(11, 71, 230, 30);
// The list's five rows below the search bar; below them the list may show its loading row.
inline const QRect kListArea(1, 108, 248, 310);
inline const QRect kRightPane(252, 64, 446, 434); // right of the list, below the heads
constexpr int kResultRowHeight = 42;
constexpr int kCompactSearchX = 35;               // the search button of the compact window
inline const QRect kCompactList(1, 108, 66, 310); // the narrow list's five rows
inline const QRect kCompactHead(1, 1, 66, 61);    // the main menu's button above it

// The search box above the conversation list, typed into as a user types, on screens of 96 and
// 192 pixels per inch.
class ProgramSearch : public ScaledProgramFixture
{
protected:
    // A part of the window as the screen shows it now.
    QImage Part(const QImage &screen, const QRect &at96) const
    {
        return screen.copy(S(at96).translated(window.topLeft()));
    }

    // The screen once two pictures in a row agree on the parts that matter; a null picture when
    // it does not settle in time.
    QImage SettledScreen(const std::vector<QRect> &parts)
    {
        QImage last;
        QImage settled;
        processEventsUntil([&] {
            QImage now = Screen();
            const bool same =
                !last.isNull() && std::all_of(parts.begin(), parts.end(), [&](const QRect &r) {
                    return Part(now, r) == Part(last, r);
                });
            last = now;
            if (same)
                settled = now;
            return same;
        });
        return settled;
    }

    // Whether the parts show as they did on an earlier screen, waiting for them.
    bool ShowAgain(const QImage &earlier, const std::vector<QRect> &parts, int withinMs = 8000)
    {
        return processEventsUntil(
            [&] {
                const QImage now = Screen();
                return std::all_of(parts.begin(), parts.end(), [&](const QRect &r) {
                    return Part(now, r) == Part(earlier, r);
                });
            },
            withinMs);
    }

    // A row of the search results: something is drawn in it.
    bool ResultRowDrawn(const QImage &screen, int row) { return Marks(screen, ResultRow(row)) > 0; }
    // A row holds a line of text, wider than the searching row's spinner.
    bool TextInRow(const QImage &screen, int row) const
    {
        const QRect area = ResultRow(row).translated(window.topLeft()).intersected(screen.rect());
        if (area.isEmpty())
            return false;
        const QRgb background = screen.pixel(area.topLeft());
        int left = area.right() + 1;
        int right = area.left() - 1;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                if (screen.pixel(x, y) != background) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
        }
        return right - left >= S(60);
    }
    QRect ResultRow(int row) const
    {
        // Inside the row's bounds at every scale, clear of its neighbours' highlights and of the
        // scroll bar's strip.
        const QRect r(2, kListArea.top() + row * kResultRowHeight, 230, kResultRowHeight);
        return S(r).adjusted(0, 1, 0, -1);
    }
    // Nothing is drawn in the list below its first rows.
    bool ListEmptyBelow(const QImage &screen, int rows)
    {
        const QRect first = ResultRow(rows);
        return Marks(screen,
                     QRect(first.topLeft(), QPoint(first.right(), S(kListArea.bottom())))) == 0;
    }

    void Grab(const char *what)
    {
        GrabScreen(QStringLiteral("search_%1_%2.png").arg(GetParam()).arg(QLatin1String(what)));
    }

    // The program started on the stored session, the list of five conversations drawn: the
    // fifth row has its picture, in the full list and in the narrow one.
    void StartWithList(QProcess &process)
    {
        Launch(process, QStringLiteral("xcb"));
        ASSERT_TRUE(WindowShows(20000)) << process.readAllStandardError().toStdString();
        ASSERT_TRUE(processEventsUntil([&] { return !WindowRect().isEmpty(); }));
        ASSERT_TRUE(FocusWindow());
        const QRect fifthPicture = S(QRect(2, kRowTop + 4 * kRowHeight + 2, 64, kRowHeight - 4));
        ASSERT_TRUE(processEventsUntil([&] { return Marks(Screen(), fifthPicture) > S(400); }))
            << "the list did not show";
    }

    // The pointer rests over the search box, where no row is lit by it.
    void PointerOverSearchBox() { PointAt(window.topLeft() + QPoint(S(kSearchX), S(kSearchY))); }

    bool SearchedFor(const std::string &text)
    {
        return processEventsUntil([&] {
            for (const ServiceCall &call : service.CallsOf("messages.searchDialogs"))
                if (call.Param("q") == text)
                    return true;
            return false;
        });
    }

    // Boris on top with four unread messages, four read conversations below.
    void FiveConversations()
    {
        AddFriends(4);
        service.AddUser({kFriend, "Boris", "Friend", "", 2});
        for (int i = 0; i < 4; ++i) {
            ServiceMessage message;
            message.PeerId = kFriend;
            message.FromId = kFriend;
            message.Date = UnixNow() - 240 + i * 60;
            message.Body = "unread " + std::to_string(i);
            service.AddMessage(message);
        }
    }
};

// Esc ends a search and leaves the conversations as they were: with none open, none opens, none
// is selected or marked read, and the search box keeps the keys; with one open, the composer
// takes the keys.
TEST_P(ProgramSearch, EscEndsTheSearchAndOpensNothing)
{
    if (!StartLargeDisplay())
        GTEST_SKIP() << "no Xvfb";
    FiveConversations();
    StoreSession();
    ASSERT_NO_FATAL_FAILURE(StartWithList(first));
    ASSERT_TRUE(processEventsUntil([&] { return service.HeldPolls() > 0; }));
    ASSERT_NO_FATAL_FAILURE(PointerOverSearchBox());
    const QImage before = SettledScreen({kSearchBox, kListArea, kRightPane});
    ASSERT_FALSE(before.isNull()) << "the window did not settle";
    Grab("before");

    ClickAt(S(kSearchX), S(kSearchY));
    Type(QStringLiteral("Fri"));
    ASSERT_TRUE(SearchedFor("Fri"));
    ASSERT_TRUE(processEventsUntil([&] { return TextInRow(Screen(), 5); }))
        << "the service's five results and their count did not show";
    Grab("results");
    Key(QStringLiteral("Escape"));
    const bool back = ShowAgain(before, {kListArea, kRightPane});
    Grab("esc");
    EXPECT_TRUE(back) << "the list and the empty pane did not come back as they were";
    EXPECT_EQ(service.CountOf("messages.markAsRead"), 0u);

    // The search box still takes what is typed; emptied by hand, it ends the search as Esc does.
    Type(QStringLiteral("Num"));
    EXPECT_TRUE(SearchedFor("Num")) << "the keys went elsewhere";
    ASSERT_TRUE(processEventsUntil([&] { return TextInRow(Screen(), 4); }));
    for (int i = 0; i < 3; ++i)
        Key(QStringLiteral("BackSpace"));
    EXPECT_TRUE(ShowAgain(before, {kListArea, kRightPane}));
    EXPECT_EQ(service.CountOf("messages.markAsRead"), 0u);

    // With Boris open, Esc gives the composer the keys: the box goes flat again.
    ClickAt(S(kListX), S(kFirstRowY));
    ASSERT_TRUE(processEventsUntil([&] { return service.CountOf("messages.markAsRead") >= 1; }));
    ASSERT_NO_FATAL_FAILURE(PointerOverSearchBox());
    const QImage opened = SettledScreen({kSearchBox, kListArea});
    ASSERT_FALSE(opened.isNull());
    ClickAt(S(kSearchX), S(kSearchY));
    Type(QStringLiteral("Fri"));
    ASSERT_TRUE(processEventsUntil(
        [&] { return service.CountOf("messages.searchDialogs") >= 3 && TextInRow(Screen(), 5); }));
    Key(QStringLiteral("Escape"));
    const bool composerTook = ShowAgain(opened, {kSearchBox, kListArea});
    Grab("esc_open");
    ASSERT_TRUE(composerTook) << "the search box kept the focus or the list changed";
    Type(QStringLiteral("after the search"));
    Key(QStringLiteral("Return"));
    EXPECT_TRUE(ServiceGets(kFriend, "after the search"));
}

// In the compact window the search opens as a drop-down over the narrow list: a click outside it
// closes it, and so does Esc, and neither opens, selects or marks read a conversation.
TEST_P(ProgramSearch, TheCompactDropDownClosesWithoutOpeningAConversation)
{
    if (!StartLargeDisplay())
        GTEST_SKIP() << "no Xvfb";
    FiveConversations();
    StoreSession([] { VeltoOpts->SetCompactWnd(true); });
    ASSERT_NO_FATAL_FAILURE(StartWithList(first));
    ASSERT_TRUE(processEventsUntil([&] { return service.HeldPolls() > 0; }));
    ASSERT_NO_FATAL_FAILURE(PointerOverSearchBox());
    const QImage before = SettledScreen({kCompactHead, kCompactList, kRightPane});
    ASSERT_FALSE(before.isNull()) << "the window did not settle";
    Grab("compact_before");

    for (const char *way : {"click outside", "Escape"}) {
        SCOPED_TRACE(way);
        const size_t searches = service.CountOf("messages.searchDialogs");
        ClickAt(S(kCompactSearchX), S(kSearchY));
        Type(QStringLiteral("Fri"));
        const bool shown = processEventsUntil([&] {
            return service.CountOf("messages.searchDialogs") > searches && TextInRow(Screen(), 5);
        });
        Grab("compact_results");
        ASSERT_TRUE(shown) << "the drop-down did not show the results";
        if (std::string(way) == "Escape")
            Key(QStringLiteral("Escape"));
        else
            ClickAt(S(kViewX), S(kViewY));
        const bool back = ShowAgain(before, {kCompactHead, kCompactList, kRightPane});
        Grab(std::string(way) == "Escape" ? "compact_esc" : "compact_click");
        EXPECT_TRUE(back) << "the narrow list, its head and the empty pane did not come back as "
                             "they were";
        EXPECT_EQ(service.CountOf("messages.markAsRead"), 0u);
    }
}

// Started while the service is out of reach, the account signed in and its list on the screen:
// typing searches the stored conversations, the search box keeps every letter, the service's part
// ends as an offline search does, and Esc brings the list back without opening anything.
TEST_P(ProgramSearch, OfflineTypingSearchesTheStore)
{
    if (!StartLargeDisplay())
        GTEST_SKIP() << "no Xvfb";
    service.AddChat({7, "Reading circle", kSelf, {kSelf, kFirstFriend}, ""});
    AddFriends(4);
    AddOwnMessage(ServiceDouble::kChatBase + 7, "see you there", UnixNow() - 60);
    StoreSession();
    ASSERT_NO_FATAL_FAILURE(StartWithList(first));
    ASSERT_TRUE(processEventsUntil([&] { return service.HeldPolls() > 0; }));
    Quit(first);

    service.Refuse();
    ASSERT_NO_FATAL_FAILURE(StartWithList(second));
    ASSERT_NO_FATAL_FAILURE(PointerOverSearchBox());
    const QImage before = SettledScreen({kListArea, kRightPane});
    ASSERT_FALSE(before.isNull()) << "the window did not settle";
    Grab("offline_before");

    ClickAt(S(kSearchX), S(kSearchY));
    Type(QStringLiteral("Read"));
    // The chat found in the store, then the count where the service's part ended.
    QImage found;
    const bool foundShown = processEventsUntil([&] {
        found = Screen();
        return ResultRowDrawn(found, 0) && TextInRow(found, 1) && ListEmptyBelow(found, 2);
    });
    Grab("offline_found");
    ASSERT_TRUE(foundShown) << "the stored chat and the count did not show";
    EXPECT_EQ(Part(found, kRightPane), Part(before, kRightPane)) << "something opened";

    // Nothing in the store: the one row says the search failed.
    Type(QStringLiteral("zz"));
    QImage failed;
    const bool failedShown = processEventsUntil([&] {
        failed = Screen();
        return TextInRow(failed, 0) && ListEmptyBelow(failed, 1);
    });
    Grab("offline_failed");
    ASSERT_TRUE(failedShown) << "the failure did not show";
    EXPECT_EQ(Part(failed, kRightPane), Part(before, kRightPane)) << "something opened";

    Key(QStringLiteral("Escape"));
    const bool back = ShowAgain(before, {kListArea, kRightPane});
    Grab("offline_esc");
    EXPECT_TRUE(back) << "the list and the empty pane did not come back as they were";
    EXPECT_EQ(service.CountOf("messages.searchDialogs"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Screens, ProgramSearch, ::testing::Values(96, 192));

} // namespace
} // namespace torva::test
