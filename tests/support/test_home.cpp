#include "test_home.h"

#include "sanitizer_reports.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <ctime>

namespace torva::test
{
namespace
{

// A fixed zone in which the process starts between noon and one: what a test dates minutes or
// hours before now, and what it writes while it runs, falls on one local day whatever hour the
// suite runs at, so that no day's separator comes between them and moves what the screen shows.
void StartNearNoon()
{
    const int east = 12 - int(QDateTime::currentSecsSinceEpoch() / 3600 % 24);
    // POSIX counts the offset westwards: "<+05>-5" lies five hours east of UTC.
    qputenv("TZ", QString::asprintf("<%+03d>%d", east, -east).toLatin1());
    tzset();
}

} // namespace

void IsolateTestProcess(const QTemporaryDir &home)
{
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/torva-test-bus");
    qputenv("PULSE_SERVER", "unix:/nonexistent/torva-test-pulse");
    StartNearNoon();
    FailTestsOnChildSanitizerReports();
    if (!home.isValid())
        return;
    for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
        const QString dir = home.filePath(QString::fromLatin1(name));
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                       QFileDevice::ExeOwner);
        qputenv(name, dir.toLocal8Bit());
    }
}

} // namespace torva::test
