#include "support/event_loop.h"
#include "support/service_double.h"
#include "support/test_install.h"
#include "support/xvfb.h"

#include "client/client_vk.h"
#include "foundation/time_utils.h"
#include "shell/controller.h"
#include "store/velto_opts.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

namespace torva::test
{
namespace
{

constexpr int64_t kSelf = 100;
constexpr char kToken[] = "tok3n-app";

// The built program, copied into a test installation whose connections go to the service
// double, started as a user would start it.
class Program : public ::testing::Test
{
protected:
    void SetUp() override
    {
        service.SetAccount({kSelf, "Anna", "Self", "", 1}, "+79001234567", "pass", kToken);
        service.SetLongPollHold(std::chrono::seconds(20));
        ASSERT_TRUE(service.Start());
        ASSERT_TRUE(install.Create(service.RootsBlock(), {service.ConnectTo()}));
    }

    void TearDown() override
    {
        for (QProcess *process : {&first, &second}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(2000);
            }
        }
    }

    // Some display tests need one: without Xvfb they are skipped, or fail where CI is set.
    bool StartDisplay()
    {
        if (!Xvfb::IsInstalled()) {
            if (Xvfb::MustFailWhenMissing())
                ADD_FAILURE() << "Xvfb is not installed";
            return false;
        }
        const bool started = xvfb.Start();
        if (!started)
            ADD_FAILURE() << "Xvfb did not start";
        return started;
    }

    // The session the sign-in pages would have stored, written into the installation's profile
    // by the program's own controller, and the store in step with the service's events.
    void StoreSession()
    {
        TControllerSetup setup;
        setup.ProfileDir = install.ProfileDir();
        setup.RootsBlock = service.RootsBlock();
        TfrmMain controller(setup);
        ASSERT_TRUE(controller.FormCreate()) << controller.FatalText().toStdString();
        VeltoOpts->SetUserId(kSelf);
        VeltoOpts->SetAccessToken(QString::fromLatin1(kToken));
        VeltoOpts->SetScope(kSessionScope);
        VeltoOpts->SetTokenTime(UnixNow());
        VeltoOpts->SetCurPts(service.Pts());
        controller.FormDestroy();
    }

    void Launch(QProcess &process, const QString &platform)
    {
        process.setProcessEnvironment(install.Environment(platform, xvfb.Display()));
        process.setProgram(install.Program());
        process.start();
        ASSERT_TRUE(process.waitForStarted(5000));
    }

    ServiceDouble service;
    TestInstall install;
    Xvfb xvfb;
    QProcess first;
    QProcess second;
};

// The installed program resumes the stored session against the service, keeps polling, and a
// SIGTERM ends it in order with status 0.
TEST_F(Program, ResumesTheStoredSessionAndEndsInOrderOnSigterm)
{
    if (!StartDisplay())
        GTEST_SKIP() << "no Xvfb";
    StoreSession();
    Launch(first, QStringLiteral("xcb"));
    ASSERT_TRUE(processEventsUntil([&] { return service.HeldPolls() > 0; }, 20000))
        << first.readAllStandardError().toStdString();
    EXPECT_EQ(service.CountOf("execute.getAccInfo"), 1u);
    const std::vector<ServiceCall> polls = service.CallsOf("a_check");
    ASSERT_FALSE(polls.empty());
    EXPECT_EQ(polls[0].Param("key"), service.LongPollKey());

    kill(pid_t(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(3000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
}

// A second start from the same folder hands over to the running copy and ends at once.
TEST_F(Program, ASecondStartEndsWithinASecond)
{
    if (!StartDisplay())
        GTEST_SKIP() << "no Xvfb";
    StoreSession();
    // What any start costs on this machine now: one that ends at its first step of the
    // controller, for want of the decoding library (headless, where no box waits for a click).
    const QString decoder = install.DecoderPath();
    ASSERT_TRUE(QFile::rename(decoder, decoder + QStringLiteral(".away")));
    QElapsedTimer clock;
    clock.start();
    Launch(second, QStringLiteral("offscreen"));
    ASSERT_TRUE(second.waitForFinished(10000));
    const qint64 plainStart = clock.elapsed();
    ASSERT_EQ(second.exitCode(), 1);
    ASSERT_TRUE(QFile::rename(decoder + QStringLiteral(".away"), decoder));

    Launch(first, QStringLiteral("xcb"));
    ASSERT_TRUE(processEventsUntil([&] { return service.HeldPolls() > 0; }, 20000));
    clock.restart();
    Launch(second, QStringLiteral("xcb"));
    ASSERT_TRUE(second.waitForFinished(5000));
    // Within a second on an idle machine; on a busy one no slower than twice a plain start, which
    // a hand-over that waited out its time-out would be.
    EXPECT_LE(clock.elapsed(), std::max<qint64>(1000, 2 * plainStart)) << plainStart;
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_EQ(service.CountOf("execute.getAccInfo"), 1u);

    // Handing over needs no display: a start from a shell without one still reaches the copy.
    QProcessEnvironment headless = install.Environment(QStringLiteral("xcb"), xvfb.Display());
    headless.remove(QStringLiteral("DISPLAY"));
    second.setProcessEnvironment(headless);
    second.start();
    ASSERT_TRUE(second.waitForFinished(5000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().constData();
    EXPECT_EQ(first.state(), QProcess::Running);
}

// Without a data file it cannot do without, the program says which and ends with status 1.
TEST_F(Program, AMissingDataFileStopsItWithItsMessage)
{
    ASSERT_TRUE(QFile::remove(install.UiDir() + QStringLiteral("/ui.dll")));
    Launch(first, QStringLiteral("offscreen"));
    ASSERT_TRUE(first.waitForFinished(10000));
    EXPECT_EQ(first.exitCode(), 1);
    EXPECT_EQ(first.readAllStandardError().trimmed().split('\n').last().toStdString(),
              "Oops! Can't load ui.dll!");
    EXPECT_TRUE(service.Calls().empty());
}

} // namespace
} // namespace torva::test
