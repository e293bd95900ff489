#include "controller_fixture.h"

#include "foundation/paths.h"
#include "support/private_bus.h"

#include <QFile>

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
        ASSERT_TRUE(bus.Start()) << "dbus-daemon did not start";
        login = std::make_unique<FakeLoginManager>(bus);
        ASSERT_TRUE(login->Start(true));
        desktopBus = bus.Connect(QStringLiteral("torva-controller"));
        ControllerFixture::SetUp();
        VeltoOpts->SetWriteLog(true);
    }

    qsizetype LogLines(const QString &line) const
    {
        QFile file(GetLogFileName());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).count(line) : 0;
    }

    PrivateBus bus;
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
    ASSERT_NE(Scalar(stored), 3);
    login->EmitShutdown(true);
    ASSERT_TRUE(RunUntil([&] { return Scalar(stored) == 3; }));
    EXPECT_FALSE(VeltoWork.Closing);
}

TEST_F(ControllerDesktopSession, TheEndOfTheProgramLeavesTheLockStateBehind)
{
    login->SetLockedHint(true);
    ASSERT_TRUE(RunUntil([&] { return VeltoWork.SessionLocked.load(); }));
    DestroyCore();
    // A new run reads the state again instead of taking it over.
    login->SetLockedHint(false);
    ASSERT_TRUE(CreateCore());
    EXPECT_FALSE(VeltoWork.SessionLocked.load());
}

} // namespace
} // namespace torva::test
