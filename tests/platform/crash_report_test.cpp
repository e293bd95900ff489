#include "platform/crash_report.h"

#include "support/sanitizer_reports.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace
{

// Each way of dying leaves a report with its signal and a backtrace through the program, after
// what the file held before, and the process still ends by that signal. Under the address
// sanitizer the signals it handles stay its own: its report, not the backtrace, tells the death.
TEST(CrashReport, FatalSignalsAppendABacktraceAndStillEndTheProcess)
{
    struct Case {
        const char *how;
        int signal;
        const char *name;
        const char *sanitizerReport; // what the address sanitizer says instead, where it does
    };
    const Case cases[] = {
        {"segv", SIGSEGV, "SIGSEGV", "AddressSanitizer: SEGV"},
        // reported from the handler's own stack
        {"overflow", SIGSEGV, "SIGSEGV", "AddressSanitizer: stack-overflow"},
        {"abort", SIGABRT, "SIGABRT", nullptr},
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
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The expected report comes here rather than to the reports that fail a test; each
        // sanitizer reads the common options of all three.
        for (const QString variable : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
            environment.insert(variable, environment.value(variable) + ":log_path=stderr");
        peer.setProcessEnvironment(environment);
        peer.start(QCoreApplication::applicationDirPath() + "/crash_peer", {report, c.how});
        ASSERT_TRUE(peer.waitForFinished(20000));
        if (torva::test::kAddressSanitizer && c.sanitizerReport) {
            EXPECT_EQ(peer.exitStatus(), QProcess::NormalExit);
            EXPECT_NE(peer.exitCode(), 0);
            EXPECT_TRUE(peer.readAllStandardError().contains(c.sanitizerReport));
            QFile file(report);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), "an earlier report\n");
            continue;
        }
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

// A program that ends normally leaves the report as it was and leaks nothing (a leak fails the
// test through the sanitizer build's report).
TEST(CrashReport, ANormalEndWritesNothing)
{
    QTemporaryDir dir;
    const QString report = dir.filePath("bugrep.txt");
    QProcess peer;
    peer.start(QCoreApplication::applicationDirPath() + "/crash_peer", {report, "exit"});
    ASSERT_TRUE(peer.waitForFinished(20000));
    EXPECT_EQ(peer.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(peer.exitCode(), 0);
    QFile file(report);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.size(), 0);
}

// In a sanitizer build a child's report ends it with the sanitizers' own exit code, and the test
// reads the report back, whole, from the child's report file.
TEST(CrashReport, AChildsSanitizerReportIsReadBack)
{
    if (!torva::test::kAddressSanitizer || qEnvironmentVariableIsEmpty("ASAN_OPTIONS"))
        GTEST_SKIP() << "no sanitizer build run by CTest";
    QTemporaryDir dir;
    QProcess peer;
    peer.start(QCoreApplication::applicationDirPath() + "/crash_peer",
               {dir.filePath("bugrep.txt"), "leak"});
    ASSERT_TRUE(peer.waitForStarted(20000));
    const qint64 pid = peer.processId();
    ASSERT_TRUE(peer.waitForFinished(20000));
    EXPECT_EQ(peer.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(peer.exitCode(), 86); // tests/support/sanitized_test.sh
    const QStringList reports = torva::test::TakeChildSanitizerReports();
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].contains("ERROR: LeakSanitizer: detected memory leaks"));
    EXPECT_TRUE(reports[0].contains("crash_peer")) << reports[0].toStdString();
    EXPECT_TRUE(reports[0].startsWith(QStringLiteral("process %1:").arg(pid)));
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
