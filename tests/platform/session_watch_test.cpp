/*
 * Checks which events a session watch reports when a fake login manager on a private bus sends it
 * signals. The fixture starts the fake first and the watch second, and the watch's callbacks
 * append a word per event to one shared list. A table of cases fires signals and compares that
 * list, using a shutdown signal as end marker. A separate test sets the lock before the watch
 * starts.
 */
#include "platform/session_watch.h"

#include "support/event_loop.h"
#include "support/private_bus.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace torva::test
{
namespace
{

class SessionWatchTest : public ::testing::Test
{
protected:
    // A login manager that knows the caller's session, or one that refuses to name it.
    void SetUp() override { ASSERT_TRUE(bus.Start()) << "dbus-daemon did not start"; }

    void StartFake(bool withSession)
    {
        fake = std::make_unique<FakeLoginManager>(bus);
        ASSERT_TRUE(fake->Start(withSession));
    }

    void StartWatch(bool expectSession)
    {
        const QDBusConnection connection = bus.Connect(QStringLiteral("torva-under-test"));
        watch = std::make_unique<TSessionWatch>(connection, connection);
        // The callbacks are set before Start, so that a lock found while starting is recorded too.
        watch->OnLockChanged = [this](bool locked) { events << (locked ? "locked" : "unlocked"); };
        watch->OnPowerChanged = [this](bool s) { events << (s ? "suspend" : "resume"); };
        watch->OnSessionEnding = [this] { events << QStringLiteral("ending"); };
        watch->Start();
        // Signals sent before the watch follows the session could be missed or handled
        // differently, so wait for that first. Without a session this state is not expected, and
        // nothing is waited for.
        if (expectSession) {
            ASSERT_TRUE(processEventsUntil([&] { return watch->FollowsLoginSession(); }));
        }
    }

    // Signals of one sender arrive in order: once a last, known one is in, every earlier one
    // has been handled, also those that were ignored.
    QStringList EventsUpToMarker()
    {
        fake->EmitShutdown(true);
        EXPECT_TRUE(processEventsUntil([&] { return events.endsWith(QStringLiteral("ending")); }));
        // Drops the marker: "locked", "unlocked", "ending" gives the first two. The list itself
        // keeps "ending".
        return events.mid(0, events.size() - 1);
    }

    // Declared first and so destroyed last, after the fake and the watch that use it.
    PrivateBus bus;
    std::unique_ptr<FakeLoginManager> fake;
    std::unique_ptr<TSessionWatch> watch;
    QStringList events;
};

TEST_F(SessionWatchTest, EachSignalBecomesItsEvent)
{
    struct Case {
        const char *name;
        bool withSession;
        std::function<void(FakeLoginManager &)> signal;
        QStringList expected;
        bool lockedAfter;
    };
    const std::vector<Case> cases = {
        {"the session's hint locks and unlocks",
         true,
         [](FakeLoginManager &f) {
             f.SetLockedHint(true);
             f.SetLockedHint(false);
             f.SetLockedHint(true);
         },
         {"locked", "unlocked", "locked"},
         true},
        {"a repeated hint changes nothing",
         true,
         [](FakeLoginManager &f) {
             // Unlocked is already the starting state, so this gives no event; of the two hints
             // that follow, only the first does.
             f.SetLockedHint(false);
             f.SetLockedHint(true);
             f.SetLockedHint(true);
         },
         {"locked"},
         true},
        {"the screen saver is not asked while the session is known",
         true,
         [](FakeLoginManager &f) { f.EmitScreenSaver(true); },
         {},
         false},
        {"without a session the screen saver decides",
         false,
         [](FakeLoginManager &f) {
             f.EmitScreenSaver(true);
             f.EmitScreenSaver(false);
         },
         {"locked", "unlocked"},
         false},
        {"sleep and wake",
         true,
         [](FakeLoginManager &f) {
             f.EmitSleep(true);
             f.EmitSleep(false);
         },
         {"suspend", "resume"},
         false},
        {"a cancelled shutdown is no end",
         true,
         [](FakeLoginManager &f) { f.EmitShutdown(false); },
         {},
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StartFake(c.withSession);
        StartWatch(c.withSession);
        c.signal(*fake);
        // Must come before the Locked() check, because it runs the event loop until the signals
        // are handled.
        EXPECT_EQ(EventsUpToMarker(), c.expected);
        EXPECT_EQ(watch->Locked(), c.lockedAfter);
        watch.reset();
        fake.reset();
        // A leftover "ending" would satisfy the next case's wait at once, before its signals
        // arrive.
        events.clear();
    }
}

TEST_F(SessionWatchTest, AScreenLockedBeforeTheStartIsReadAtTheStart)
{
    StartFake(true);
    fake->SetLockedHint(true);
    StartWatch(true);
    // Following the session does not by itself show that the lock state has been read, hence a
    // second wait.
    ASSERT_TRUE(processEventsUntil([&] { return watch->Locked(); }));
    EXPECT_EQ(events, QStringList{QStringLiteral("locked")});
}

} // namespace
} // namespace torva::test
