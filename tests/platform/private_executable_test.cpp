/*
 * Exercises the reading of an executable file and the writing of private copies of it, on real
 * files in a temporary folder. ReadRegularFile is tried against different kinds of path and size
 * limits. WritePrivateExecutable is then called twice with one name, and its copies are checked
 * for separate folders, permissions and content before RemovePrivateExecutables clears them.
 */
#include "platform/private_executable.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace
{

// The assertion returns from this helper only; if the file can't be opened the test is marked
// failed, but the caller carries on.
void Write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Only a regular file, read whole and within the limit, is taken; a link that points at one is
// not, because what it points at can change between the check and the use.
TEST(PrivateExecutable, OnlyARegularFileWithinTheLimitIsRead)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("setup"));
    Write(file, "#!/bin/sh\nexit 0\n");
    Write(dir.filePath(QStringLiteral("empty")), {});
    ASSERT_TRUE(QFile::link(file, dir.filePath(QStringLiteral("link"))));
    struct Row {
        const char *Name;
        int64_t Limit;
        bool Read;
    };
    // The script is 17 bytes long, so a limit of 17 still reads it and 16 does not. An empty file
    // is refused although it is a regular one, and "." names the folder itself.
    const Row rows[] = {
        {"setup", 100, true},  {"setup", 17, true},     {"setup", 16, false}, {"link", 100, false},
        {"empty", 100, false}, {"missing", 100, false}, {".", 100, false},
    };
    for (const Row &row : rows) {
        const auto bytes = ReadRegularFile(dir.filePath(QString::fromLatin1(row.Name)), row.Limit);
        EXPECT_EQ(bytes.has_value(), row.Read) << row.Name << " " << row.Limit;
        if (bytes) {
            EXPECT_EQ(*bytes, QByteArray("#!/bin/sh\nexit 0\n"));
        }
    }
}

// Each copy gets a folder of its own that only the user can enter, and a clean-up removes the
// copies and nothing else.
TEST(PrivateExecutable, CopiesGoIntoFreshPrivateFoldersAndAreRemovedTogether)
{
    QTemporaryDir dir;
    // Has the same name as the copies but lies directly in the parent folder, so a clean-up that
    // went by file name would delete it.
    Write(dir.filePath(QStringLiteral("torvasetup.exe")), "download");
    QString error;
    const QString first = WritePrivateExecutable(dir.path(), QStringLiteral("torvasetup.exe"),
                                                 QByteArray("one"), &error);
    const QString second = WritePrivateExecutable(dir.path(), QStringLiteral("torvasetup.exe"),
                                                  QByteArray("two"), &error);
    ASSERT_FALSE(first.isEmpty()) << error.toStdString();
    ASSERT_FALSE(second.isEmpty()) << error.toStdString();
    EXPECT_NE(QFileInfo(first).absolutePath(), QFileInfo(second).absolutePath());
    const auto ownerAll = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    // The folder is checked along with the file, because whoever may write to a folder can replace
    // what is in it.
    for (const QString &path : {first, QFileInfo(first).absolutePath()}) {
        const QFile::Permissions mode = QFileInfo(path).permissions();
        EXPECT_EQ(mode & ownerAll, ownerAll) << path.toStdString();
        EXPECT_FALSE(mode & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                             QFile::ReadOther | QFile::WriteOther | QFile::ExeOther))
            << path.toStdString();
    }
    // Reads the second copy to show that it received its own bytes under the shared name.
    QFile copy(second);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("two"));

    // The listing includes folders, so the private folders must be gone too, not just the files in
    // them.
    RemovePrivateExecutables(dir.path());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("torvasetup.exe")});

    // The parent folder doesn't exist here; failure is reported as an empty path together with an
    // error text.
    EXPECT_TRUE(WritePrivateExecutable(dir.filePath(QStringLiteral("none")), QStringLiteral("x"),
                                       QByteArray("x"), &error)
                    .isEmpty());
    EXPECT_FALSE(error.isEmpty());
}

} // namespace
