/*
 * Checks the clipboard helpers by writing text or a bitmap through them and reading it back
 * through QGuiApplication or ClipboardImage, then checks icon sizes and the format of a themed
 * icon.
 */
#include "platform/clipboard.h"
#include "platform/file_icon.h"

#include <QClipboard>
#include <QGuiApplication>

#include <gtest/gtest.h>

namespace
{

TEST(Clipboard, CarriesTextAndPictures)
{
    CopyTextToClipboard(QStringLiteral("héllo"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("héllo"));
    EXPECT_TRUE(ClipboardImage().isNull()) << "text is not a picture";
    CopyTextToClipboard(QString());
    EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());

    Bitmap bitmap(3, 2, pf24bit);
    // At 24 bits a pixel takes three bytes in blue, green, red order, so bytes 3 to 5 of row 1 are
    // pixel (1, 1), read back below as qRgb(30, 20, 10).
    bitmap.scanLine(1)[3] = 10, bitmap.scanLine(1)[4] = 20, bitmap.scanLine(1)[5] = 30;
    ASSERT_TRUE(CopyBitmapToClipboard(bitmap));
    const QImage pasted = ClipboardImage();
    ASSERT_FALSE(pasted.isNull());
    EXPECT_EQ(pasted.size(), QSize(3, 2));
    EXPECT_EQ(pasted.pixel(1, 1), qRgb(30, 20, 10));

    EXPECT_FALSE(CopyBitmapToClipboard(Bitmap()));
}

TEST(FileIcon, SizeOfWhateverTheThemeGives)
{
    EXPECT_EQ(GetIconSize(nullptr), QSize(0, 0));
    const Bitmap icon(7, 5, pf32bit);
    EXPECT_EQ(GetIconSize(&icon), QSize(7, 5));
    // The test machine may have no icon theme; an icon that comes must be a 32-bit picture.
    if (const auto found = GetFileIcon(QStringLiteral("report.pdf"), true)) {
        EXPECT_EQ(found->pixelFormat(), pf32bit);
        EXPECT_FALSE(found->empty());
    }
}

} // namespace
