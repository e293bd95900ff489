/*
 * Gives each test a small world in which notification code can run without the real program around
 * it. SetUp points the program's globals at objects the fixture owns and fills the caches with two
 * users and one chat; TearDown clears those pointers again. Messages sent to the window handle end
 * in one handler, which records clicks and counts closings and sounds for the test to check. The
 * bus and its fake server stay idle until a test calls StartServer.
 */
#pragma once

#include "client/chat_cache.h"
#include "client/exchanger.h"
#include "client/user_cache.h"
#include "foundation/message_bus.h"
#include "foundation/timers.h"
#include "foundation/work_record.h"
#include "platform/message_target.h"
#include "shell/sound_man.h"
#include "store/velto_opts.h"
#include "support/event_loop.h"
#include "support/private_bus.h"

#include <QGuiApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace torva::test
{

// What the notification code needs around it: the options, the peer names, a sound manager, a
// main window that records the messages the notifications send it, and the main window's screen.
// Tests that need the desktop's notification server start one on a private bus.
class NotificationFixture : public ::testing::Test
{
protected:
    static constexpr int64_t kUser = 42;
    static constexpr int64_t kOtherUser = 43;
    static constexpr int64_t kChat = 2000000007;

    void SetUp() override
    {
        VeltoWork.AppIdent = QStringLiteral("torva-test-app");
        VeltoWork.Closing = false;
        VeltoWork.SessionLocked = false;
        VeltoWork.UserIdle = false;
        // The lambda captures the fixture and asks for the handle at each call, so it must not
        // outlive this object; TearDown drops it.
        VeltoWork.GetMainWnd = [this] { return mainWnd.handle(); };
        VeltoWork.GetMainWndMonitor = [] { return QGuiApplication::primaryScreen(); };
        VeltoOpts = &opts;
        Exchanger = &exchanger;
        SoundMan = &sound;
        exchanger.UserCache->PutUser(User(kUser, "Anna", "Berg"));
        exchanger.UserCache->PutUser(User(kOtherUser, "Boris", "Cole"));
        TChatVK chat;
        // The chat is stored under its own number, not the peer number: 2000000007 - 2000000000
        // gives 7.
        chat.ChatId = kChat - 2000000000;
        chat.Title = QStringLiteral("Hikers");
        exchanger.ChatCache->PutChat(chat, true);
    }

    void TearDown() override
    {
        // GoogleTest runs this before the fixture's members are destroyed, so the globals never
        // point at dead objects.
        SoundMan = nullptr;
        Exchanger = nullptr;
        VeltoOpts = nullptr;
        VeltoWork.GetMainWnd = nullptr;
        VeltoWork.GetMainWndMonitor = nullptr;
        VeltoWork.SessionLocked = false;
        VeltoWork.Closing = false;
    }

    static TUserVK User(int64_t id, const char *first, const char *last)
    {
        TUserVK user;
        user.Id = id;
        user.FirstName = QString::fromUtf8(first);
        user.LastName = QString::fromUtf8(last);
        return user;
    }

    // A private bus with the fake server, with the given capabilities.
    void StartServer(const QStringList &capabilities = {QStringLiteral("actions"),
                                                        QStringLiteral("body"),
                                                        QStringLiteral("body-markup")})
    {
        ASSERT_TRUE(bus.Start()) << "dbus-daemon did not start";
        // A failed assertion leaves only this helper, not the calling test; when the bus does not
        // start, no server is created here.
        server = std::make_unique<FakeNotificationServer>(bus);
        ASSERT_TRUE(server->Start(capabilities));
    }

    QDBusConnection ClientBus() { return bus.Connect(QStringLiteral("torva-under-test")); }

    // A connection that reaches no server: the desktop has no notifications.
    static QDBusConnection NoBus()
    {
        return QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/no-bus"),
                                             QStringLiteral("torva-no-bus"));
    }

    class SilentSink : public TSoundSink
    {
    public:
        void Play(const TWavSound &, const std::atomic<bool> &) override {}
    };

    QTemporaryDir soundsDir;
    // Declared before the exchanger, which is built from it; members are destroyed in reverse
    // order.
    TMultiTimers timers;
    TExchanger exchanger{timers};
    TVeltoOpts opts;
    TSoundMan sound{soundsDir.path(), std::make_unique<SilentSink>()};
    PrivateBus bus;
    std::unique_ptr<FakeNotificationServer> server;

    // What reached the main window.
    QList<TToastInfo> clicks;
    int closedPosts = 0;
    int soundPosts = 0;
    std::function<void()> onClick;
    MessageTarget mainWnd{[this](AppMessage &m) -> int64_t {
        if (m.Msg == AM_TOASTCLICKED) {
            // The click's details come from the shared work record, not from the message. They are
            // stored before the hook runs, so onClick already finds them in clicks.
            clicks << VeltoWork.ToastClick;
            if (onClick)
                onClick();
        } else if (m.Msg == AM_TOASTCLOSED) {
            ++closedPosts;
        } else if (m.Msg == AM_PLAYSOUND) {
            ++soundPosts;
            // The cast keeps the low eight bits of the parameter, so 257 would play sound 1.
            sound.Play(uint8_t(m.WParam));
        }
        return 0;
    }};
};

} // namespace torva::test
