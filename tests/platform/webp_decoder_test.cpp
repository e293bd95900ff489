/*
 * Encodes small pictures with libwebp's own encoder and checks what TWebpDecoder writes into a
 * Bitmap. The decoder library is loaded at run time, so the fixture loads it before each test,
 * while the last test drives loading itself. Decode takes its output layout from the bitmap's
 * pixel format and resizes the bitmap to the picture. The refusal tests check that a failed Decode
 * leaves the bitmap's size as it was.
 */
#include "platform/webp_decoder.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <webp/encode.h>

namespace
{

using Bytes = std::vector<uint8_t>;

// Lossless, so the decoded bytes can be compared exactly.
QByteArray encodeLossless(int width, int height, const Bytes &bgra)
{
    // The encoder allocates this buffer, so it must go back through WebPFree, and only after
    // QByteArray has copied the bytes.
    uint8_t *out = nullptr;
    const size_t size = WebPEncodeLosslessBGRA(bgra.data(), width, height, width * 4, &out);
    QByteArray result(reinterpret_cast<const char *>(out), static_cast<qsizetype>(size));
    WebPFree(out);
    return result;
}

class WebpDecoderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(decoder_.LoadDecoder()) << TWebpDecoder::LibraryPath().toStdString();
    }
    TWebpDecoder decoder_;
};

TEST_F(WebpDecoderTest, DecodesOpaqueRowsIntoPaddedScanLines)
{
    // 3 × 2: rows of 9 bytes are padded to 12 in a 24-bit bitmap.
    const Bytes bgra = {1,  2,  3,  255, 4,  5,  6,  255, 7,  8,  9,  255,
                        10, 11, 12, 255, 13, 14, 15, 255, 16, 17, 18, 255};
    Bitmap bitmap(0, 0, pf24bit);
    // The bitmap starts at 0 × 0: its size comes from the picture, its format from the caller.
    ASSERT_TRUE(decoder_.Decode(bitmap, encodeLossless(3, 2, bgra)));
    EXPECT_EQ(bitmap.width(), 3);
    EXPECT_EQ(bitmap.height(), 2);
    EXPECT_EQ(bitmap.stride(), 12);
    EXPECT_EQ(Bytes(bitmap.scanLine(0), bitmap.scanLine(0) + 9),
              (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(Bytes(bitmap.scanLine(1), bitmap.scanLine(1) + 9),
              (Bytes{10, 11, 12, 13, 14, 15, 16, 17, 18}));
}

TEST_F(WebpDecoderTest, PremultipliesAlphaOrDropsIt)
{
    // With 32 bits each colour is multiplied by alpha / 255: 200 × 128 / 255 = 100.4 gives 100,
    // 100 gives 50 and 50 gives 25. Alpha 0 clears the pixel and alpha 255 changes nothing.
    const Bytes bgra = {200, 100, 50, 128, 9, 9, 9, 0, 30, 60, 90, 255};
    const QByteArray webp = encodeLossless(3, 1, bgra);

    Bitmap translucent(1, 1, pf32bit);
    ASSERT_TRUE(decoder_.Decode(translucent, webp));
    EXPECT_EQ(Bytes(translucent.scanLine(0), translucent.scanLine(0) + 12),
              (Bytes{100, 50, 25, 128, 0, 0, 0, 0, 30, 60, 90, 255}));

    Bitmap opaque(1, 1, pf24bit);
    ASSERT_TRUE(decoder_.Decode(opaque, webp));
    EXPECT_EQ(Bytes(opaque.scanLine(0), opaque.scanLine(0) + 3), (Bytes{200, 100, 50}));
    // The middle pixel is left out of the comparison: its alpha is 0, and the encoder is free to
    // change colours under full transparency.
    EXPECT_EQ(Bytes(opaque.scanLine(0) + 6, opaque.scanLine(0) + 9), (Bytes{30, 60, 90}));
}

TEST_F(WebpDecoderTest, RefusesOtherFormatsAndOtherData)
{
    const QByteArray webp = encodeLossless(1, 1, {1, 2, 3, 255});
    for (TPixelFormat format : {pfDevice, pf8bit}) {
        Bitmap bitmap(2, 2, format);
        EXPECT_FALSE(decoder_.Decode(bitmap, webp));
        EXPECT_EQ(bitmap.width(), 2);
        EXPECT_EQ(bitmap.pixelFormat(), format);
    }
    const Bytes big(64 * 64 * 4, 77);
    const QByteArray large = encodeLossless(64, 64, big);
    // The length is passed explicitly because the text contains zero bytes, at which a plain C
    // string would end.
    const QByteArray cases[] = {QByteArray(), QByteArray("RIFF\0\0\0\0WEBPVP8 ", 16),
                                large.left(large.size() / 2), QByteArray(100, 'x')};
    for (const QByteArray &data : cases) {
        Bitmap bitmap(2, 2, pf32bit);
        EXPECT_FALSE(decoder_.Decode(bitmap, data));
        EXPECT_EQ(bitmap.width(), 2);
    }
}

TEST_F(WebpDecoderTest, RefusesLargePicturesOfFewBytes)
{
    // A flat lossless picture costs a few bytes whatever its size.
    const QByteArray large = encodeLossless(2048, 1024, Bytes(2048 * 1024 * 4, 200));
    // These few bytes would unpack to 2048 × 1024 × 4 bytes, 8 MiB. The picture of 4 MiB below is
    // accepted, so the limit lies between the two.
    ASSERT_LT(large.size(), 500);
    Bitmap bitmap(2, 2, pf32bit);
    EXPECT_FALSE(decoder_.Decode(bitmap, large));
    EXPECT_EQ(bitmap.width(), 2);

    const QByteArray modest = encodeLossless(1024, 1024, Bytes(1024 * 1024 * 4, 200));
    ASSERT_TRUE(decoder_.Decode(bitmap, modest));
    EXPECT_EQ(bitmap.width(), 1024);
}

TEST(WebpDecoderLoading, ReportsAMissingLibrary)
{
    TWebpDecoder decoder;
    Bitmap bitmap(1, 1, pf32bit);
    EXPECT_FALSE(decoder.Decode(bitmap, QByteArray("RIFF")));
    EXPECT_FALSE(decoder.LoadDecoderFrom(QStringLiteral("/nonexistent/imgdec.dll")));
    ASSERT_TRUE(decoder.LoadDecoder());
    // A later attempt at a missing file keeps what is loaded.
    EXPECT_FALSE(decoder.LoadDecoderFrom(QStringLiteral("/nonexistent/imgdec.dll")));
    EXPECT_NE(decoder.WebPGetInfo, nullptr);
    // A file that is not a library.
    QTemporaryDir dir;
    QFile text(dir.filePath(QStringLiteral("imgdec.dll")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a library");
    text.close();
    // Unlike a missing path, a file that exists but cannot be loaded costs the decoder the library
    // it had, so its function pointers are null afterwards.
    EXPECT_FALSE(decoder.LoadDecoderFrom(text.fileName()));
    EXPECT_EQ(decoder.WebPGetInfo, nullptr);
}

} // namespace
