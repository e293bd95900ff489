#include "test_home.h"

#include "sanitizer_reports.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace torva::test
{

void IsolateTestProcess(const QTemporaryDir &home)
{
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/torva-test-bus");
    qputenv("PULSE_SERVER", "unix:/nonexistent/torva-test-pulse");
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
