#include "review_folder.h"

#include <QCoreApplication>
#include <QDir>

namespace torva::test
{

QString ReviewFolder()
{
    // Test programs are built into build/bin/.
    const QString folder =
        QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../review"));
    return QDir().mkpath(folder) ? folder : QString();
}

} // namespace torva::test
