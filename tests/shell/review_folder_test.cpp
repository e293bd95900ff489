#include "support/review_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace torva::test
{
namespace
{

// Screen grabs once landed in the source tree because a road was started from there.
TEST(ReviewFolder, IsBesideTheTestProgramsWhereverTheTestStarts)
{
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(elsewhere.path()));
    const QString folder = ReviewFolder();
    QDir::setCurrent(before);

    ASSERT_FALSE(folder.isEmpty());
    EXPECT_FALSE(folder.startsWith(elsewhere.path())) << folder.toStdString();
    QDir programs(QCoreApplication::applicationDirPath());
    ASSERT_TRUE(programs.cdUp());
    EXPECT_EQ(folder, programs.filePath(QStringLiteral("review")));
    EXPECT_TRUE(QDir(folder).exists());
}

} // namespace
} // namespace torva::test
