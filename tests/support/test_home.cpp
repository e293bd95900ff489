#include "test_home.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace torva::test
{

void UseTestHome(const QTemporaryDir &home)
{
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
