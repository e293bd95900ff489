#include "platform/crash_report.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace
{

// Each way of dying leaves a report with its signal and a backtrace through the program, after
// what the file held before, and the process still ends by that signal.
TEST(CrashReport, FatalSignalsAppendABacktraceAndStillEndTheProcess)
{
    struct Case {
        const char *how;
        int signal;
        const char *name;
    };
    const Case cases[] = {
        {"segv", SIGSEGV, "SIGSEGV"},
        {"overflow", SIGSEGV, "SIGSEGV"}, // reported from the handler's own stack
        {"abort", SIGABRT, "SIGABRT"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.how);
        QTemporaryDir dir;
        const QString report = dir.filePath("bugrep.txt");
        {
            QFile earlier(report);
            ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
            earlier.write("an earlier report\n");
        }
        QProcess peer;
        peer.start(QCoreApplication::applicationDirPath() + "/crash_peer", {report, c.how});
        ASSERT_TRUE(peer.waitForFinished(20000));
        EXPECT_EQ(peer.exitStatus(), QProcess::CrashExit);
        EXPECT_EQ(peer.exitCode(), c.signal); // a crash exit reports the signal as its code

        QFile file(report);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        EXPECT_TRUE(text.startsWith("an earlier report\n"));
        EXPECT_TRUE(text.contains("signal " + QByteArray::number(c.signal) + " (" + c.name + ")"))
            << text.constData();
        const qsizetype trace = text.indexOf("Backtrace:\n");
        ASSERT_GE(trace, 0);
        EXPECT_TRUE(text.indexOf("crash_peer", trace) > trace) << text.constData();
        EXPECT_EQ(file.permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    }
}

TEST(CrashReport, AnUnwritableReportFileInstallsNothing)
{
    QProcess peer;
    peer.start(QCoreApplication::applicationDirPath() + "/crash_peer",
               {"/nonexistent-folder/bugrep.txt", "segv"});
    ASSERT_TRUE(peer.waitForFinished(20000));
    EXPECT_EQ(peer.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(peer.exitCode(), 2);
}

} // namespace
