/*
 * Builds a runnable copy of the program in a temporary folder, together with the environment to
 * start it in. Create comes first: it lays out the folders, copies the program's files from the
 * test binary's folder and writes a ui.dll of its own as the last step. Environment creates
 * nothing; it only points variables into that same folder. The folder lives as long as the
 * TestInstall, so a program started from it has to end before that.
 */
#include "test_install.h"

#include "client/https_transport_curl.h"
#include "platform/resource_pack.h"
#include "shell/service_redirect.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace torva::test
{

QString TestInstall::BuiltDir()
{
    // Needs a living QCoreApplication, and a build that puts the program, UI and Libs beside the
    // test binaries.
    return QCoreApplication::applicationDirPath();
}

// Stops at the first step that fails and leaves what was written until then. QFile::copy does not
// overwrite, so a second call after a complete one returns false.
bool TestInstall::Create(const QByteArray &rootsBlock, const QStringList &connectTo)
{
    if (!dir_.isValid())
        return false;
    const QDir built(BuiltDir());
    const QDir target(dir_.path());
    for (const char *folder : {"UI", "Libs/tools", "Profile", "runtime"}) {
        if (!target.mkpath(QString::fromLatin1(folder)))
            return false;
    }
    QFile::setPermissions(target.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // A copy, not a link: the program finds its data beside its resolved path.
    QStringList files = {QStringLiteral("torva"), QStringLiteral("Libs/tools/imgdec.dll")};
    for (const QString &name :
         QDir(built.filePath(QStringLiteral("UI")))
             .entryList({QStringLiteral("*.uis"), QStringLiteral("*.uil")}, QDir::Files))
        files.append(QStringLiteral("UI/") + name);
    for (const QString &file : files) {
        if (!QFile::copy(built.filePath(file), target.filePath(file)))
            return false;
    }

    ResourcePack shipped;
    if (!shipped.load(built.filePath(QStringLiteral("UI/ui.dll"))))
        return false;
    ResourcePackWriter writer;
    for (uint32_t id : shipped.dataIds())
        writer.addDataBlock(id, shipped.dataBlock(id));
    writer.addDataBlock(kTrustedRootsResId, rootsBlock);
    // The block is text, one entry to a line after the marker: entries "a" and "b" give the
    // marker, "a" and "b", each ended by a newline.
    if (!connectTo.isEmpty())
        writer.addDataBlock(kTestInstallationResId, (QString::fromLatin1(kTestInstallationMarker) +
                                                     u'\n' + connectTo.join(u'\n') + u'\n')
                                                        .toUtf8());
    return writer.save(target.filePath(QStringLiteral("UI/ui.dll")));
}

QProcessEnvironment TestInstall::Environment(const QString &platform, const QString &display) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir_.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=/nonexistent"));
    // Nor does its sound reach a sound server of the machine.
    env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:/nonexistent"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    // The environment starts as a copy of the test's own, so an inherited DISPLAY has to be taken
    // out explicitly.
    if (display.isEmpty())
        env.remove(QStringLiteral("DISPLAY"));
    else
        env.insert(QStringLiteral("DISPLAY"), display);
    return env;
}

} // namespace torva::test
