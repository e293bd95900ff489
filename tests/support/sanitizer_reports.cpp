/*
 * Finds the report files that sanitizer runtimes of child processes left and turns them into
 * failures of the test that just ended. A listener added to the test framework collects them after
 * each test; collecting deletes the files, so a report counts once.
 */
#include "sanitizer_reports.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace torva::test
{
namespace
{

// The last log_path given in one of the options variables: later options override earlier ones.
QString LogPathIn(const char *variable)
{
    QString path;
    for (const QByteArray &option : qgetenv(variable).split(':')) {
        if (option.startsWith("log_path="))
            path = QFile::decodeName(option.mid(int(sizeof("log_path=")) - 1));
    }
    // These two names mean the standard streams, so there is no file to look for.
    return path == QLatin1String("stderr") || path == QLatin1String("stdout") ? QString() : path;
}

class ChildReportWatcher : public ::testing::EmptyTestEventListener
{
    // Runs before the result printer reports the test, so the failure counts for this test.
    void OnTestEnd(const ::testing::TestInfo &) override
    {
        for (const QString &report : TakeChildSanitizerReports())
            ADD_FAILURE() << "a process started by this test reported:\n" << report.toStdString();
    }
};

} // namespace

// Children inherit the options variables, so their reports lie beside this program's own log_path:
// for "/tmp/san", process 4711 writes "/tmp/san.4711".
QStringList TakeChildSanitizerReports()
{
    QStringList reports;
    const QString self = QString::number(QCoreApplication::applicationPid());
    for (const char *variable : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        const QString logPath = LogPathIn(variable);
        if (logPath.isEmpty())
            continue;
        // The runtime writes to "<log_path>.<pid>".
        const QFileInfo base(logPath);
        QDir dir = base.dir();
        for (const QFileInfo &file :
             dir.entryInfoList({base.fileName() + QStringLiteral(".*")}, QDir::Files)) {
            // This process's own report is left in place.
            if (file.suffix() == self)
                continue;
            QFile log(file.filePath());
            if (!log.open(QIODevice::ReadOnly))
                continue;
            reports << QStringLiteral("process %1:\n").arg(file.suffix()) +
                           QString::fromUtf8(log.readAll());
            log.close();
            // Otherwise the next test would fail for the same report.
            log.remove();
        }
    }
    return reports;
}

void FailTestsOnChildSanitizerReports()
{
    ::testing::UnitTest::GetInstance()->listeners().Append(new ChildReportWatcher);
}

} // namespace torva::test
