/*
 * Fills a temporary folder with matching names and near misses, then compares the listing with
 * what Qt's own wildcard filter returns under three filter sets, so Qt's result is the expected
 * value and no list of names is written down.
 */
#include "foundation/paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace
{

// The listing that stands in for a "*<ending>" name filter finds what the filter finds.
TEST(FilesEndingWith, FindsWhatTheWildcardFinds)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char *name :
         {"Velto.uis", "DARK.UIS", ".uis", ".hidden.uis", "old.uis.bak", "uis", "notes.txt"}) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // A folder with the ending counts only under the last filter set, where entries other than
    // files are listed.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.uis")));

    const QDir folder(dir.path());
    for (const QDir::Filters filters :
         {QDir::Files | QDir::Hidden | QDir::System, QDir::Filters(QDir::Files),
          QDir::AllEntries | QDir::NoDotAndDotDot}) {
        QStringList found;
        for (const QFileInfo &entry :
             FilesEndingWith(folder, QStringLiteral(".uis"), filters, QDir::Name))
            found.append(entry.fileName());
        EXPECT_EQ(found, folder.entryList({QStringLiteral("*.uis")}, filters, QDir::Name))
            << int(filters);
    }
}

} // namespace
