#include "controller_fixture.h"

#include "foundation/paths.h"
#include "support/private_bus.h"

#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>

#include <atomic>

namespace torva::test
{
namespace
{

// The controller with a login manager of the test's own on a private bus.
class ControllerDesktopSession : public ControllerFixture
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test waits for a bus
        // that is not there.
        ASSERT_TRUE(bus.Start()) << "dbus-daemon did not start";
        login = std::make_unique<FakeLoginManager>(bus);
        ASSERT_TRUE(login->Start(true));
        desktopBus = bus.Connect(QStringLiteral("torva-controller"));
        ControllerFixture::SetUp();
        // Needs the options the base set-up provides, so it comes after it. Without the log the
        // tests would wait for lines that are never written.
        VeltoOpts->SetWriteLog(true);
    }

    // Reads the whole file again at each call, so a waiting test sees it grow. A file that cannot
    // be opened counts as 0, like one without the line. Matches are counted anywhere in the text,
    // not as whole lines.
    qsizetype LogLines(const QString &line) const
    {
        QFile file(GetLogFileName());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).count(line) : 0;
    }

    PrivateBus bus;
    // Made from bus and declared after it, so it is destroyed first.
    std::unique_ptr<FakeLoginManager> login;
};

TEST_F(ControllerDesktopSession, TheScreenLockAndSleepReachTheLogAndTheNotifications)
{
    struct Row {
        const char *name;
        std::function<void(FakeLoginManager &)> signal;
        QString logLine;
        bool lockedAfter;
    };
    // The rows share one session and build on each other: "unlock" needs the lock set by the row
    // before. The two sleep rows expect false, as going to sleep alone must not mark the session
    // as locked.
    const std::vector<Row> rows = {
        {"lock", [](FakeLoginManager &f) { f.SetLockedHint(true); },
         QStringLiteral("SessionLock: True"), true},
        {"unlock", [](FakeLoginManager &f) { f.SetLockedHint(false); },
         QStringLiteral("SessionLock: False"), false},
        {"sleep", [](FakeLoginManager &f) { f.EmitSleep(true); },
         QStringLiteral("PowerSuspend: True"), false},
        {"wake", [](FakeLoginManager &f) { f.EmitSleep(false); },
         QStringLiteral("PowerSuspend: False"), false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        row.signal(*login);
        // Each row has a text of its own, so lines from earlier rows do not count towards the one
        // awaited.
        ASSERT_TRUE(RunUntil([&] { return LogLines(row.logLine) == 1; }));
        EXPECT_EQ(VeltoWork.SessionLocked.load(), row.lockedAfter);
    }
}

TEST_F(ControllerDesktopSession, AComingShutdownSavesTheOptionsAndTheProgramGoesOn)
{
    const QString stored = QStringLiteral("SELECT v FROM settings WHERE p = 'TextSize'");
    VeltoOpts->SetTextSize(3);
    // Only the shutdown may save it now.
    MultiTimers->Enable(VeltoOpts->SaveTimer, false);
    // If 3 were stored already, the wait below would end at once and prove nothing.
    ASSERT_NE(Scalar(stored), 3);
    login->EmitShutdown(true);
    ASSERT_TRUE(RunUntil([&] { return Scalar(stored) == 3; }));
    EXPECT_FALSE(VeltoWork.Closing);
}

TEST_F(ControllerDesktopSession, TheEndOfTheProgramLeavesTheLockStateBehind)
{
    login->SetLockedHint(true);
    // The lock must have reached the program before it is taken down, or there would be no old
    // state to leave behind.
    ASSERT_TRUE(RunUntil([&] { return VeltoWork.SessionLocked.load(); }));
    DestroyCore();
    // A new run reads the state again instead of taking it over.
    login->SetLockedHint(false);
    ASSERT_TRUE(CreateCore());
    // Checked without waiting: the old true has to be gone by the time CreateCore returns.
    EXPECT_FALSE(VeltoWork.SessionLocked.load());
}

// A desktop session's idle time service, answering every call of its one method with a value;
// it counts the calls.
class FakeIdleSource : public QDBusVirtualObject
{
public:
    FakeIdleSource(QString interface, QString method, QVariant answer)
        : Interface(std::move(interface)), Method(std::move(method)), Answer(std::move(answer))
    {
    }

    QString introspect(const QString &) const override { return QString(); }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        // Returning false leaves the call unhandled and QtDBus answers it with an error. Only
        // calls with the expected interface and method are counted.
        if (message.interface() != Interface || message.member() != Method)
            return false;
        // Counted before the reply is sent, so a count of 2 says that the second call has arrived,
        // not that it was answered.
        ++calls;
        connection.send(message.createReply(Answer));
        return true;
    }

    std::atomic<int> calls{0};

private:
    QString Interface;
    QString Method;
    QVariant Answer;
};

// Without the X server's screen-saver extension (as on the offscreen platform, and often under
// XWayland) the user's idle time comes from the desktop session over the bus.
class ControllerIdle : public ControllerFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.Start()) << "dbus-daemon did not start";
        desktopBus = bus.Connect(QStringLiteral("torva-controller"));
        // Cleared before the base set-up, so the controller starts without an idle source from the
        // fixture.
        idleTime = nullptr;
        ControllerFixture::SetUp();
    }

    qsizetype LogLines(const QString &line) const
    {
        QFile file(GetLogFileName());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).count(line) : 0;
    }

    PrivateBus bus;
};

TEST_F(ControllerIdle, TheDesktopSessionTellsHowLongTheUserIsAway)
{
    struct Row {
        const char *name;
        QString service, path, interface, method;
        QVariant answer;
        bool idle;
    };
    const QString gnome = QStringLiteral("org.gnome.Mutter.IdleMonitor");
    const QString saver = QStringLiteral("org.freedesktop.ScreenSaver");
    // The values also tell the units apart: 25000 ms is 25 s and away, 3000 ms is 3 s and present,
    // while 30 and 5 are seconds already. Taken as milliseconds, 30 would wrongly count as
    // present.
    const std::vector<Row> rows = {
        // The idle monitor counts milliseconds, the screen saver seconds.
        {"away, by the idle monitor", gnome, QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core"),
         gnome, QStringLiteral("GetIdletime"), QVariant::fromValue(qulonglong(25000)), true},
        {"present, by the idle monitor", gnome,
         QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core"), gnome, QStringLiteral("GetIdletime"),
         QVariant::fromValue(qulonglong(3000)), false},
        {"away, by the screen saver", saver, QStringLiteral("/org/freedesktop/ScreenSaver"), saver,
         QStringLiteral("GetSessionIdleTime"), QVariant::fromValue(uint(30)), true},
        {"present, by the screen saver", saver, QStringLiteral("/org/freedesktop/ScreenSaver"),
         saver, QStringLiteral("GetSessionIdleTime"), QVariant::fromValue(uint(5)), false},
    };
    int n = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Qt keeps connections by name, so each row gets a new one, such as idle-desktop-1.
        const QString name = QStringLiteral("idle-desktop-%1").arg(++n);
        QDBusConnection desktop = bus.Connect(name);
        FakeIdleSource source(row.interface, row.method, row.answer);
        ASSERT_TRUE(desktop.registerService(row.service));
        ASSERT_TRUE(desktop.registerVirtualObject(row.path, &source));
        // Starts at the opposite of the expected value, so the check passes only if the controller
        // has set it.
        VeltoWork.UserIdle = !row.idle;
        // The service is registered first, so the reopened controller finds it when it looks for
        // one.
        ASSERT_TRUE(Reopen());
        // The answer of one call is taken at the tick that makes the next.
        ASSERT_TRUE(RunUntil([&] { return source.calls >= 2; }));
        EXPECT_EQ(VeltoWork.UserIdle, row.idle);
        // The controller goes before the service it calls. The object and the name are then
        // withdrawn, so the next row meets only its own service.
        DestroyCore();
        desktop.unregisterObject(row.path);
        desktop.unregisterService(row.service);
        QDBusConnection::disconnectFromBus(name);
    }
}

TEST_F(ControllerIdle, ASessionThatCannotTellIsNotedInTheLog)
{
    VeltoOpts->SetWriteLog(true);
    const QString line = QStringLiteral("Idle time: the desktop tells none");
    ASSERT_TRUE(RunUntil([&] { return LogLines(line) > 0; }));
    // The line is noted once, not at every failed question. With no answer the user counts as
    // present.
    EXPECT_EQ(LogLines(line), 1);
    EXPECT_FALSE(VeltoWork.UserIdle);
}

} // namespace
} // namespace torva::test
