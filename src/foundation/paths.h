#pragma once

#include <QDate>
#include <QDir>
#include <QFileDevice>
#include <QFileInfoList>
#include <QString>
#include <QStringList>

#include <cstdint>

// Every folder function returns its path without a trailing separator. Folders marked so in the
// comments are created when missing; a folder that can't be created is logged and its path is
// still returned, so callers fail at their own file operations.

// What the program keeps in its profile is its user's alone: other users of the machine must not
// read the stored token or messages. Folders it creates there get kPrivateDir, files
// kPrivateFile.
constexpr QFileDevice::Permissions kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kPrivateDir = kPrivateFile | QFileDevice::ExeOwner;

// Whether path lies inside the profile folder.
bool IsInProfile(const QString &path);

QString GetExeDir();
QString GetExePath();

// "Profile" beside the program when that folder exists (a portable copy), otherwise
// $XDG_DATA_HOME/Torva/Profile; created with its parents, itself private, and made private when
// it is not. Evaluated anew on every call.
QString GetProfileDir();
QString ProfileDirBeside(const QString &exeDir);
// A folder of the profile, created private when missing (its parent must exist).
QString EnsurePrivateDir(const QString &path);
QString GetPhotosDir(); // created private
QString GetPhotoCachePath(const QString &url);
QString GetTempDir();   // created private
QString GetUpdateDir(); // created private
// Where a downloaded installer of a new version is kept, in the update folder.
QString GetInstallerPath();
QString GetLogFileName();
QString GetLogFileNameFor(const QDate &day);
QString GetCrashReportPath();
QString GetUIDir();
QString GetBackgroundsDir(); // created
QString GetSoundsDir();      // created

bool DeleteDirTree(const QString &path);
// The entries of folder whose names end with `ending`, in any case, as the wildcard "*<ending>"
// finds them. Matched by hand: a name filter compiles a regular expression, and loading the
// pattern engine for it at start costs more than the listing.
QFileInfoList FilesEndingWith(const QDir &folder, const QString &ending, QDir::Filters filters,
                              QDir::SortFlags sort = QDir::NoSort);
void ListFiles(const QString &dir, const QString &ext, QStringList &list, bool fullPath);
int64_t GetFileSize64(const QString &fileName);
