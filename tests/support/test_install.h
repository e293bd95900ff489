#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace torva::test
{

// A copy of the built program in a folder of its own, as a user would install it: the program,
// its decoding library, skins and language files, and a ui.dll whose trusted roots are the
// service double's and whose test block sends the service's host names to the double. The
// "Profile" folder beside the program makes it a portable copy, so nothing reaches the user's
// own profile.
class TestInstall
{
public:
    // rootsBlock and connectTo come from the service double; without connectTo the ui.dll gets
    // no test block.
    bool Create(const QByteArray &rootsBlock, const QStringList &connectTo);

    QString Dir() const { return dir_.path(); }
    QString Program() const { return dir_.filePath(QStringLiteral("torva")); }
    QString ProfileDir() const { return dir_.filePath(QStringLiteral("Profile")); }
    QString UiDir() const { return dir_.filePath(QStringLiteral("UI")); }
    QString DecoderPath() const { return dir_.filePath(QStringLiteral("Libs/tools/imgdec.dll")); }

    // An environment in which the program finds nothing of the user's: its own runtime folder
    // (locks and hand-over sockets), no session bus, the given platform and display.
    QProcessEnvironment Environment(const QString &platform, const QString &display) const;

    // Where the built program and its data files are.
    static QString BuiltDir();

private:
    QTemporaryDir dir_;
};

} // namespace torva::test
