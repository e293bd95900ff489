#include "program_fixture.h"

namespace torva::test
{
namespace
{

// Where the open conversation's messages show in the window at 96 DPI: right of the list, below
// the conversation's header (whose chat picture is warm too), above the composer.
inline const QRect kMessageArea(252, 122, 446, 320);

// The party popper's cone and confetti: warm, saturated colours that neither the bubbles, their
// text nor the window's blues have.
bool EmojiPixel(QRgb pixel)
{
    return qRed(pixel) >= 200 && qGreen(pixel) >= 90 && qGreen(pixel) <= 215 && qBlue(pixel) <= 110;
}

// What the program draws from something it loads after the paint that asked for it (an emoji
// sheet decoded on a worker) shows as soon as it is there, without any input, on screens of 96
// and 192 pixels per inch.
class ProgramLateDrawing : public ScaledProgramFixture
{
protected:
    int64_t EmojiPixels(const QImage &screen)
    {
        return CountPixels(screen, S(kMessageArea).translated(window.topLeft()), EmojiPixel);
    }
};

// A group chat stored from a session, whose last message ends with an emoji: the program starts
// while the service is away, and a click opens the chat. The emoji shows in its bubble by
// itself, whenever the small sheet's worker finished, start after start (the worker racing the
// view's first paint is what this watches).
TEST_P(ProgramLateDrawing, TheEmojiOfAStoredChatShowsOnAnOfflineStartWithoutInput)
{
    if (!StartLargeDisplay())
        GTEST_SKIP() << "no Xvfb";
    constexpr int64_t kChat = ServiceDouble::kChatBase + 7;
    service.AddUser({kFriend, "Boris", "Friend", "", 2});
    service.AddChat({7, "Reading circle", kSelf, {kSelf, kFriend}, ""});
    ServiceMessage last;
    last.PeerId = kChat;
    last.FromId = kFriend;
    last.Unread = false;
    last.Date = UnixNow() - 60;
    last.Body = "Так, все в сборе, встречаемся в субботу у входа в парк, привет всем! "
                "\xF0\x9F\x8E\x89";
    service.AddMessage(last);
    StoreSession();
    Launch(first, QStringLiteral("xcb"));
    ASSERT_TRUE(WindowShows(20000)) << first.readAllStandardError().toStdString();
    ASSERT_TRUE(processEventsUntil([&] { return service.HeldPolls() > 0; }));
    ASSERT_TRUE(FocusWindow());
    ASSERT_FALSE(WindowRect().isEmpty());
    ASSERT_TRUE(WaitForRow(0));
    Quit(first);
    service.Refuse();

    // The race is lost in some starts only, more often on a loaded machine.
    constexpr int kStarts = 3;
    for (int start = 0; start < kStarts; ++start) {
        SCOPED_TRACE(start);
        QProcess &program = start % 2 == 0 ? second : first;
        Launch(program, QStringLiteral("xcb"));
        ASSERT_TRUE(WindowShows(20000)) << program.readAllStandardError().toStdString();
        ASSERT_TRUE(FocusWindow());
        ASSERT_FALSE(WindowRect().isEmpty());
        ASSERT_TRUE(WaitForRow(0)) << "the list did not show";
        ClickAt(S(kListX), S(kFirstRowY));
        // The pointer leaves the window, so that nothing it passes over repaints.
        ASSERT_NO_FATAL_FAILURE(PointAt(QPoint(0, 0)));
        const bool drawn = processEventsUntil([&] { return EmojiPixels(Screen()) >= S(20); });
        GrabScreen(QStringLiteral("late_drawing_%1_%2.png").arg(GetParam()).arg(start));
        EXPECT_TRUE(drawn) << "the emoji was not drawn";
        Quit(program);
        if (!drawn)
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, ProgramLateDrawing, ::testing::Values(96, 192));

} // namespace
} // namespace torva::test
