/*
 * Follows pictures and raw bytes from disk, resource pack or clipboard to a decoded bitmap, and
 * back out to a file. The tests look both at the result and at what a refused call left behind.
 * The resource tests depend on two globals, the resource module and the WebP decoder, which their
 * fixture prepares and cleans up; the clipboard test does the same by hand for an environment
 * variable.
 */
#include "foundation/picture_files.h"

#include "foundation/work_record.h"
#include "platform/clipboard.h"
#include "platform/resource_pack.h"
#include "platform/webp_decoder.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <webp/encode.h>
#include <zlib.h>

namespace
{

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Builds input without the function under test, which refuses empty data; here zero bytes written
// equals a size of zero and counts as success.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

TEST(FileStreams, ReadWholeFiles)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.bin"));
    // Starts non-empty so that the check below shows the failed load clearing the buffer.
    QByteArray data("stale");
    EXPECT_FALSE(LoadFileToStream(path, data));
    EXPECT_TRUE(data.isEmpty());

    ASSERT_TRUE(writeFile(path, QByteArray()));
    EXPECT_FALSE(LoadFileToStream(path, data));
    // The explicit length keeps the leading zero byte, which would otherwise end the literal at
    // once.
    ASSERT_TRUE(writeFile(path, QByteArray("\0\1\2", 3)));
    ASSERT_TRUE(LoadFileToStream(path, data));
    EXPECT_EQ(data, QByteArray("\0\1\2", 3));
    EXPECT_FALSE(LoadFileToStream(dir.path(), data)) << "a folder";
}

// A refused save must leave the disk as it was: no file for empty data, and the text "second"
// still in place when the target is read-only.
TEST(FileStreams, WriteWholeFilesOrKeepTheOldOne)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.bin"));
    EXPECT_FALSE(SaveStreamToFile(path, QByteArray()));
    EXPECT_FALSE(QFile::exists(path));
    ASSERT_TRUE(SaveStreamToFile(path, QByteArray("first")));
    ASSERT_TRUE(SaveStreamToFile(path, QByteArray("second")));
    EXPECT_EQ(readFile(path), QByteArray("second"));

    QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadUser);
    EXPECT_FALSE(SaveStreamToFile(path, QByteArray("third")));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(readFile(path), QByteArray("second"));

    EXPECT_FALSE(SaveStreamToFile(dir.path(), QByteArray("x"))) << "a folder";
    EXPECT_FALSE(SaveStreamToFile(dir.filePath(QStringLiteral("missing/out.bin")), "x"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("out.bin")})
        << "no temporary file left behind";
}

TEST(LoadImageFile, DecodesThePictureInTheFile)
{
    QTemporaryDir dir;
    Bitmap source(6, 4, pf24bit);
    const QString path = dir.filePath(QStringLiteral("p.jpg"));
    ASSERT_TRUE(SaveStreamToFile(path, EncodeJpeg(source, 100)));
    Bitmap bitmap;
    ASSERT_TRUE(LoadImageFile(path, bitmap));
    EXPECT_EQ(bitmap.width(), 6);
    EXPECT_EQ(bitmap.height(), 4);
    EXPECT_FALSE(LoadImageFile(dir.filePath(QStringLiteral("none.jpg")), bitmap));
    // BM is the signature of a BMP file, but the filler after it is no valid header. The load
    // fails and the bitmap keeps the 6-pixel width of the earlier picture.
    ASSERT_TRUE(writeFile(path, QByteArray("BMxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx")));
    EXPECT_FALSE(LoadImageFile(path, bitmap));
    EXPECT_EQ(bitmap.width(), 6);
}

TEST(ResizeBitmap, ResamplesOnlyColourBitmaps)
{
    for (TPixelFormat format : {pf24bit, pf32bit}) {
        Bitmap bitmap(40, 30, format);
        ResizeBitmap(bitmap, 20, 15);
        EXPECT_EQ(bitmap.width(), 20);
        EXPECT_EQ(bitmap.height(), 15);
        EXPECT_EQ(bitmap.pixelFormat(), format);
    }
    // Palette indexes can't be averaged into new colours, so an 8-bit bitmap comes back at its old
    // size.
    Bitmap indexed(40, 30, pf8bit);
    ResizeBitmap(indexed, 20, 15);
    EXPECT_EQ(indexed.width(), 40);
    Bitmap empty(0, 0, pf24bit);
    ResizeBitmap(empty, 20, 15);
    EXPECT_TRUE(empty.empty());
}

// Without cover the longer side comes down to the limit: 400x200 at 100 gives 100x50. With cover
// the shorter side does, giving 200x100. Sizes within the limit are not enlarged, and a zero or
// negative side leaves both values untouched and returns false.
TEST(FitSize, KeepsTheRatioWithinTheLimit)
{
    struct Case {
        int max, width, height;
        bool cover;
        bool changed;
        int newWidth, newHeight;
    };
    const Case cases[] = {
        {100, 400, 200, false, true, 100, 50},
        {100, 200, 400, false, true, 50, 100},
        {100, 200, 400, true, true, 100, 200},
        {100, 400, 200, true, true, 200, 100},
        {100, 80, 60, false, false, 80, 60},
        {100, 80, 60, true, false, 80, 60},
        {100, 100, 100, false, false, 100, 100},
        {100, 0, 500, false, false, 0, 500},
        {100, -5, 500, true, false, -5, 500},
        {100, 200, 5, false, true, 100, 2},   // 2.5 rounds to even
        {100, 200, 7, false, true, 100, 4},   // 3.5 rounds to even
        {100, 10000, 1, false, true, 100, 1}, // never rounded away to nothing
        {100, 150, 120, false, true, 100, 80},
    };
    for (const Case &c : cases) {
        int w = c.width;
        int h = c.height;
        EXPECT_EQ(FitSize(c.max, w, h, c.cover), c.changed)
            << c.width << "x" << c.height << " cover " << c.cover;
        EXPECT_EQ(QSize(w, h), QSize(c.newWidth, c.newHeight))
            << c.width << "x" << c.height << " cover " << c.cover;
    }
}

// Scaling keeps the top left corner and rounds to the nearest pixel: 50x300 in 100x100 gives 50 *
// 100 / 300 = 16.7, so 17 wide. Growing stops at the first side to reach the bounds, so 40x20
// becomes 100x50 and 100x20 stays. A margin counts on both sides, 100 - 2 * 10 = 80, but one of 60
// would leave less than nothing and is ignored.
TEST(FitRect, ShrinksIntoOrGrowsToTheBounds)
{
    struct Case {
        QRect rect;
        int margin;
        bool grow;
        bool changed;
        QRect expected;
    };
    const QRect bounds(0, 0, 100, 100);
    const Case cases[] = {
        {QRect(5, 5, 200, 100), 0, false, true, QRect(5, 5, 100, 50)},
        {QRect(5, 5, 200, 100), 10, false, true, QRect(5, 5, 80, 44)},
        {QRect(0, 0, 50, 300), 0, false, true, QRect(0, 0, 17, 100)},
        {QRect(0, 0, 40, 20), 0, true, true, QRect(0, 0, 100, 50)},
        {QRect(0, 0, 20, 40), 0, true, true, QRect(0, 0, 50, 100)},
        {QRect(0, 0, 40, 20), 0, false, false, QRect(0, 0, 40, 20)},
        {QRect(0, 0, 100, 20), 0, true, false, QRect(0, 0, 100, 20)},
        {QRect(0, 0, 0, 20), 0, true, false, QRect(0, 0, 0, 20)},
        {QRect(0, 0, 300, 300), 60, false, true, QRect(0, 0, 100, 100)},
    };
    for (const Case &c : cases) {
        QRect r = c.rect;
        EXPECT_EQ(FitRect(bounds, r, c.margin, c.grow), c.changed) << c.rect.width();
        EXPECT_EQ(r, c.expected) << c.rect.width() << "x" << c.rect.height();
    }
}

TEST(ZBytes, RoundTripsAndRefusesDamagedStreams)
{
    const QByteArray text = QByteArray("trusted roots ").repeated(200);
    const QByteArray packed = ZCompressBytes(text);
    ASSERT_FALSE(packed.isEmpty());
    EXPECT_LT(packed.size(), text.size() / 10);
    // A zlib header that says "best compression".
    EXPECT_EQ(uint8_t(packed[0]), 0x78);
    EXPECT_EQ(uint8_t(packed[1]), 0xDA);
    EXPECT_EQ(ZDecompressBytes(packed), text);
    // An empty result is the right answer here and also the sign of failure below, so the return
    // value alone can't tell the two apart.
    EXPECT_EQ(ZDecompressBytes(ZCompressBytes(QByteArray())), QByteArray());

    // Drops the four-byte checksum and two bytes of packed data. The part that could still be
    // inflated is not returned.
    EXPECT_TRUE(ZDecompressBytes(packed.left(packed.size() - 6)).isEmpty());
    EXPECT_TRUE(ZDecompressBytes(QByteArray("not a zlib stream")).isEmpty());
    EXPECT_TRUE(ZDecompressBytes(QByteArray()).isEmpty());

    // Zeros just over the limit, packed fast.
    const QByteArray zeros(kMaxInflatedSize + 1, '\0');
    uLongf size = compressBound(static_cast<uLong>(zeros.size()));
    QByteArray bomb(static_cast<qsizetype>(size), '\0');
    ASSERT_EQ(compress2(reinterpret_cast<Bytef *>(bomb.data()), &size,
                        reinterpret_cast<const Bytef *>(zeros.constData()),
                        static_cast<uLong>(zeros.size()), Z_BEST_SPEED),
              Z_OK);
    bomb.resize(static_cast<qsizetype>(size));
    // The packed input is small, so it is the inflated size that has to trigger the refusal.
    EXPECT_LT(bomb.size(), 1000000);
    EXPECT_TRUE(ZDecompressBytes(bomb).isEmpty());
}

// Sets up a WebP decoder for each test and holds on to the resource module that was set before, so
// a test may replace or clear VeltoWork.ResModule freely.
class ResourcePictures : public ::testing::Test
{
protected:
    void SetUp() override
    {
        savedModule_ = VeltoWork.ResModule;
        WebpDecoder = std::make_unique<TWebpDecoder>();
        ASSERT_TRUE(WebpDecoder->LoadDecoder());
    }
    void TearDown() override
    {
        VeltoWork.ResModule = savedModule_;
        WebpDecoder.reset();
    }

    // Encodes a picture whose colour bytes are 200 and whose every fourth byte is the given alpha.
    // Lossless coding keeps these values exact, so a test can compute the decoded pixels.
    static QByteArray webp(int width, int height, uint8_t alpha)
    {
        std::vector<uint8_t> bgra(static_cast<size_t>(width) * height * 4, 200);
        for (size_t i = 3; i < bgra.size(); i += 4)
            bgra[i] = alpha;
        uint8_t *out = nullptr;
        const size_t size = WebPEncodeLosslessBGRA(bgra.data(), width, height, width * 4, &out);
        QByteArray result(reinterpret_cast<const char *>(out), static_cast<qsizetype>(size));
        // The encoder allocated this buffer, so libwebp must free it, and only after QByteArray
        // has copied the bytes.
        WebPFree(out);
        return result;
    }

    std::shared_ptr<const ResourcePack> savedModule_;
};

TEST_F(ResourcePictures, ReadsBlocksOfTheResourceLibrary)
{
    VeltoWork.ResModule.reset();
    EXPECT_TRUE(LoadUIResource(1001).isEmpty());

    ResourcePackWriter writer;
    writer.addDataBlock(1001, QByteArray("roots"));
    auto pack = std::make_shared<ResourcePack>();
    ASSERT_TRUE(pack->loadFromBytes(writer.toBytes()));
    VeltoWork.ResModule = pack;
    EXPECT_EQ(LoadUIResource(1001), QByteArray("roots"));
    EXPECT_TRUE(LoadUIResource(1002).isEmpty());
}

// The checks read success from the bitmap's size: block 4101 is 5 wide, so a bitmap still 2 wide
// was left alone.
TEST_F(ResourcePictures, DecodesWebpBlocksInTheBitmapsFormat)
{
    ResourcePackWriter writer;
    writer.addDataBlock(4101, webp(5, 3, 128));
    writer.addDataBlock(4102, QByteArray("RIFF....WEBPbroken"));
    ResourcePack pack;
    ASSERT_TRUE(pack.loadFromBytes(writer.toBytes()));

    Bitmap bitmap(1, 1, pf32bit);
    LoadWebpResource(bitmap, &pack, 4101);
    ASSERT_EQ(bitmap.width(), 5);
    EXPECT_EQ(bitmap.height(), 3);
    EXPECT_EQ(bitmap.scanLine(2)[4 * 4 + 3], 128);
    // Last pixel of the last row: 200 * 128 / 255 = 100.4, stored as 100.
    EXPECT_EQ(bitmap.scanLine(2)[4 * 4], 100) << "premultiplied";

    Bitmap kept(2, 2, pf32bit);
    LoadWebpResource(kept, &pack, 4102);
    LoadWebpResource(kept, &pack, 4999);
    LoadWebpResource(kept, nullptr, 4101);
    EXPECT_EQ(kept.width(), 2);

    WebpDecoder.reset();
    LoadWebpResource(kept, &pack, 4101);
    EXPECT_EQ(kept.width(), 2) << "no decoder, nothing decoded";
}

TEST(PasteScreenshot, WritesTheClipboardPictureAsJpeg)
{
    QTemporaryDir home;
    // The data folder is about to point into the temporary one, so that the screenshot is written
    // there. An unset variable reads as null and an empty one doesn't, which decides at the end
    // between unsetting and restoring it.
    const QByteArray savedHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());

    CopyTextToClipboard(QStringLiteral("no picture here"));
    EXPECT_TRUE(PasteScreenshot().isEmpty());

    Bitmap shot(30, 20, pf32bit);
    std::fill(shot.bits(), shot.bits() + shot.byteCount(), 255);
    ASSERT_TRUE(CopyBitmapToClipboard(shot));
    const QString path = PasteScreenshot();
    ASSERT_FALSE(path.isEmpty());
    EXPECT_TRUE(path.startsWith(home.path()));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("/screenshot_\\d\\d_\\d\\d_\\d\\d_\\d{3}\\.jpg$"))
                    .match(path)
                    .hasMatch())
        << path.toStdString();
    Bitmap decoded;
    ASSERT_TRUE(LoadImageFile(path, decoded));
    EXPECT_EQ(decoded.width(), 30);
    EXPECT_EQ(decoded.height(), 20);
    // JPEG is lossy, so white may come back slightly darker than 255.
    EXPECT_GE(decoded.scanLine(10)[30], 250);

    if (savedHome.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", savedHome);
}

} // namespace
