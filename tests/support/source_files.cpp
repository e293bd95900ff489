/*
 * Cuts the file name off a source path, first resolving a relative path against the parent of the
 * folder that holds the test executable.
 */
#include "support/source_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace torva::test
{

QString SourceFolderOf(const char *file)
{
    const QString path = QString::fromUtf8(file);
    if (QFileInfo(path).isAbsolute())
        return QFileInfo(path).absolutePath();
    const QDir build(QCoreApplication::applicationDirPath() + QStringLiteral("/.."));
    return QFileInfo(build.filePath(path)).absolutePath();
}

} // namespace torva::test
