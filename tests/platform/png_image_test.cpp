/*
 * Tests PNG loading, conversion and saving against files that the tests assemble themselves.
 * makePng builds a complete file in memory from a header, optional palette and transparency data,
 * and raw rows, using appendChunk for each part and zlib for compression. The result goes through
 * PngImage::load and is then read as single pixels, converted to a Bitmap, or saved and loaded
 * again. Since makePng does not compare the rows with the stated size, it can also produce headers
 * that promise far more than the data holds.
 */
#include "platform/png_image.h"

#include <QImage>

#include <gtest/gtest.h>
#include <zlib.h>

namespace
{

using Bytes = std::vector<uint8_t>;

// Writes one chunk: a big-endian length, the four-letter type, the data and a big-endian checksum.
// The type must point to at least four characters, because exactly four are copied.
void appendChunk(QByteArray &file, const char *type, const QByteArray &data)
{
    const uint32_t length = static_cast<uint32_t>(data.size());
    const char lengthBytes[4] = {char(length >> 24), char(length >> 16), char(length >> 8),
                                 char(length)};
    file.append(lengthBytes, 4);
    // Type and data are joined first because the checksum covers both, but not the length.
    QByteArray body(type, 4);
    body += data;
    file += body;
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef *>(body.constData()), body.size()));
    const char crcBytes[4] = {char(crc >> 24), char(crc >> 16), char(crc >> 8), char(crc)};
    file.append(crcBytes, 4);
}

// A PNG written chunk by chunk, independent of the code under test. Rows are the raw packed
// samples without the filter byte.
QByteArray makePng(int width, int height, int depth, int colorType, const std::vector<Bytes> &rows,
                   const QByteArray &palette = {}, const QByteArray &trns = {})
{
    QByteArray file("\x89PNG\r\n\x1a\n", 8);
    // The last three bytes stay zero: compression method, filter method and no interlacing.
    QByteArray header(13, 0);
    for (int i = 0; i < 4; ++i) {
        // PNG stores sizes with the highest byte first: 20000 is 0x4E20 and becomes 00 00 4E 20.
        header[i] = char(width >> (24 - 8 * i));
        header[4 + i] = char(height >> (24 - 8 * i));
    }
    header[8] = char(depth);
    header[9] = char(colorType);
    appendChunk(file, "IHDR", header);
    // A palette has to come before the transparency chunk, and both before the image data.
    if (!palette.isEmpty())
        appendChunk(file, "PLTE", palette);
    if (!trns.isEmpty())
        appendChunk(file, "tRNS", trns);
    QByteArray raw;
    for (const Bytes &row : rows) {
        // Filter type 0 means the row is stored as it is, so the tests can give plain samples.
        raw.append('\0');
        raw.append(reinterpret_cast<const char *>(row.data()), static_cast<qsizetype>(row.size()));
    }
    // Room is reserved for the worst case; compress then puts the real length into size, and the
    // array is cut to it below. Without the cut, unused bytes would be counted as image data.
    uLongf size = compressBound(raw.size());
    QByteArray packed(static_cast<qsizetype>(size), 0);
    compress(reinterpret_cast<Bytef *>(packed.data()), &size,
             reinterpret_cast<const Bytef *>(raw.constData()), raw.size());
    packed.resize(static_cast<qsizetype>(size));
    appendChunk(file, "IDAT", packed);
    appendChunk(file, "IEND", {});
    return file;
}

Bytes pixel32(const Bitmap &bitmap, int x, int y)
{
    const uint8_t *p = bitmap.scanLine(y) + 4 * x;
    return Bytes(p, p + 4);
}

// Four entries of red, green, blue: pure red, green and blue, then a mid-grey. The length is given
// because the bytes contain zeros, at which a plain string would end.
const QByteArray kPalette("\xFF\x00\x00"
                          "\x00\xFF\x00"
                          "\x00\x00\xFF"
                          "\x80\x80\x80",
                          12);

TEST(ReadPngPixel, RescalesGreySamplesAndAppliesTransparency)
{
    PngImage grey2;
    // The byte holds the samples 0, 1, 2 and 3, leftmost pixel in the highest bits. Two-bit
    // samples are stretched by 85, so 3 becomes 255.
    ASSERT_TRUE(grey2.load(makePng(4, 1, 2, COLOR_GRAYSCALE, {{0b00011011}})));
    const uint8_t expected2[] = {0, 85, 170, 255};
    for (int x = 0; x < 4; ++x) {
        const TPngPixel p = ReadPngPixel(grey2, x, 0);
        EXPECT_EQ(p.Red, expected2[x]);
        EXPECT_EQ(p.Blue, expected2[x]);
        EXPECT_EQ(p.Alpha, 255);
    }

    // Nine one-bit pixels need a second byte, and the ninth sits in its top bit. The transparency
    // chunk holds one 16-bit value compared with the raw sample, so 1 makes white transparent.
    PngImage grey1;
    ASSERT_TRUE(grey1.load(makePng(9, 1, 1, COLOR_GRAYSCALE, {{0b10100000, 0b10000000}}, {},
                                   QByteArray("\x00\x01", 2))));
    EXPECT_EQ(grey1.transparencyMode(), ptmBit);
    const uint8_t expected1[] = {255, 0, 255, 0, 0, 0, 0, 0, 255};
    for (int x = 0; x < 9; ++x) {
        const TPngPixel p = ReadPngPixel(grey1, x, 0);
        EXPECT_EQ(p.Green, expected1[x]) << x;
        EXPECT_EQ(p.Alpha, expected1[x] == 255 ? 0 : 255) << "white is the transparent grey";
    }

    PngImage palette;
    // Two indexes share a byte, the left one in the high half, giving entries 0 to 3. The
    // transparency chunk covers only the first two, with alpha 0 and 128.
    ASSERT_TRUE(palette.load(
        makePng(4, 1, 4, COLOR_PALETTE, {{0x01, 0x23}}, kPalette, QByteArray("\x00\x80", 2))));
    EXPECT_EQ(palette.transparencyMode(), ptmPartial);
    const TPngPixel red = ReadPngPixel(palette, 0, 0);
    EXPECT_EQ((Bytes{red.Red, red.Green, red.Blue, red.Alpha}), (Bytes{255, 0, 0, 0}));
    const TPngPixel green = ReadPngPixel(palette, 1, 0);
    EXPECT_EQ((Bytes{green.Red, green.Green, green.Blue, green.Alpha}), (Bytes{0, 255, 0, 128}));
    const TPngPixel grey = ReadPngPixel(palette, 3, 0);
    EXPECT_EQ((Bytes{grey.Red, grey.Green, grey.Blue, grey.Alpha}), (Bytes{128, 128, 128, 255}))
        << "entries past the tRNS chunk are opaque";
    EXPECT_EQ(ReadPngPixel(palette, 4, 0).Alpha, 0) << "outside the picture";
}

TEST(PngToRgba, RebuildsPalettePicturesWithAlpha)
{
    // One transparency byte makes entry 0 fully clear; entry 1 has none and becomes opaque, hence
    // 0 and 255 in the first alpha row.
    PngImage image;
    ASSERT_TRUE(image.load(
        makePng(2, 2, 8, COLOR_PALETTE, {{0, 1}, {2, 3}}, kPalette, QByteArray("\x00", 1))));
    PngToRgba(image);
    EXPECT_EQ(image.colorType(), COLOR_RGBALPHA);
    EXPECT_EQ(image.bitDepth(), 8);
    EXPECT_EQ(image.width(), 2);
    // Blue, green, red triplets and a separate alpha plane.
    EXPECT_EQ(Bytes(image.scanline(1), image.scanline(1) + 6), (Bytes{255, 0, 0, 128, 128, 128}));
    EXPECT_EQ(Bytes(image.alphaScanline(0), image.alphaScanline(0) + 2), (Bytes{0, 255}));

    PngImage rgb;
    ASSERT_TRUE(rgb.load(makePng(1, 1, 8, COLOR_RGB, {{1, 2, 3}})));
    PngToRgba(rgb);
    EXPECT_EQ(rgb.colorType(), COLOR_RGB) << "only grey and palette pictures are rebuilt";
}

TEST(PngImage, BecomesTheBitmapItsTransparencyNeeds)
{
    struct Case {
        const char *name;
        QByteArray file;
        TPixelFormat format;
    };
    // The format follows from transparency: alpha or a transparency chunk needs 32 bits, plain
    // palette and grey pictures stay at 8, and plain colour takes 24. The checks after the loop
    // pick rows 1, 3 and 7 by position, so a row inserted in the middle would make them test
    // another file.
    const Case cases[] = {
        {"rgb", makePng(2, 1, 8, COLOR_RGB, {{10, 20, 30, 40, 50, 60}}), pf24bit},
        {"rgba", makePng(1, 1, 8, COLOR_RGBALPHA, {{200, 100, 50, 128}}), pf32bit},
        {"grey alpha", makePng(1, 1, 8, COLOR_GRAYSCALEALPHA, {{200, 64}}), pf32bit},
        {"palette", makePng(2, 1, 8, COLOR_PALETTE, {{0, 2}}, kPalette), pf8bit},
        {"palette tRNS", makePng(2, 1, 8, COLOR_PALETTE, {{0, 2}}, kPalette, "\x40"), pf32bit},
        {"grey", makePng(2, 1, 4, COLOR_GRAYSCALE, {{0x0F}}), pf8bit},
        {"grey tRNS", makePng(2, 1, 8, COLOR_GRAYSCALE, {{5, 6}}, {}, QByteArray("\0\5", 2)),
         pf32bit},
        {"rgb 16", makePng(1, 1, 16, COLOR_RGB, {{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}}), pf24bit},
    };
    for (const Case &c : cases) {
        PngImage png;
        ASSERT_TRUE(png.load(c.file)) << c.name;
        Bitmap bitmap;
        ASSERT_TRUE(png.toBitmap(bitmap)) << c.name;
        EXPECT_EQ(bitmap.pixelFormat(), c.format) << c.name;
    }

    PngImage rgba;
    ASSERT_TRUE(rgba.load(cases[1].file));
    Bitmap translucent;
    ASSERT_TRUE(rgba.toBitmap(translucent));
    // The file stores straight colour, red first; the bitmap holds it blue first and multiplied by
    // alpha, so 200 * 128 / 255 gives 100.
    EXPECT_EQ(pixel32(translucent, 0, 0), (Bytes{25, 50, 100, 128})) << "premultiplied";

    PngImage palette;
    ASSERT_TRUE(palette.load(cases[3].file));
    Bitmap indexed;
    ASSERT_TRUE(palette.toBitmap(indexed));
    EXPECT_EQ(indexed.image().pixel(1, 0), qRgb(0, 0, 255)) << "palette colours unchanged";

    PngImage wide;
    ASSERT_TRUE(wide.load(cases[7].file));
    Bitmap narrowed;
    ASSERT_TRUE(wide.toBitmap(narrowed));
    // Only the high byte of each 16-bit sample is kept: 0x1234 becomes 0x12, written last because
    // the order is blue, green, red.
    EXPECT_EQ(Bytes(narrowed.scanLine(0), narrowed.scanLine(0) + 3), (Bytes{0x9A, 0x56, 0x12}));
}

TEST(PngImage, RefusesDamagedAndOversizedFiles)
{
    const QByteArray good = makePng(8, 8, 8, COLOR_RGB, std::vector<Bytes>(8, Bytes(24, 7)));
    PngImage image;
    ASSERT_TRUE(image.load(good));

    QString error;
    PngImage untouched;
    ASSERT_TRUE(untouched.load(makePng(1, 1, 8, COLOR_RGB, {{1, 2, 3}})));
    // The last 20 bytes are the 12-byte end chunk, the checksum of the image data and the final 4
    // bytes of the compressed stream.
    EXPECT_FALSE(untouched.load(good.left(good.size() - 20), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(untouched.width(), 1) << "a failed load keeps the old picture";

    // The header's checksum occupies bytes 29 to 32, after 8 bytes of signature, 8 of length and
    // type, and 13 of data. Changing byte 30 damages the checksum alone; the header values stay
    // valid.
    QByteArray badCrc = good;
    badCrc[30] = char(badCrc[30] ^ 0x55);
    EXPECT_FALSE(image.load(badCrc));

    // The header claims 20000 × 20000; nothing that large may be reserved.
    EXPECT_FALSE(image.load(makePng(20000, 20000, 8, COLOR_RGB, {{1, 2, 3}})));
    EXPECT_FALSE(image.load(makePng(12000, 12000, 8, COLOR_GRAYSCALE, {{1}})));
    // A signature with no chunks after it, then no bytes at all.
    EXPECT_FALSE(image.load(QByteArray("\x89PNG\r\n\x1a\n", 8)));
    EXPECT_FALSE(image.load(QByteArray()));
}

TEST(PngImage, RefusesSizesItsDataCannotHold)
{
    struct Case {
        const char *name;
        int width, height, depth, colorType;
    };
    // One row of data under a header that states thousands.
    const Case huge[] = {
        {"rgba", 5000, 5000, 8, COLOR_RGBALPHA},
        {"one-bit grey", 16000, 6000, 1, COLOR_GRAYSCALE},
        {"palette", 9000, 9000, 8, COLOR_PALETTE},
    };
    for (const Case &c : huge) {
        const int channels = c.colorType == COLOR_RGBALPHA ? 4 : 1;
        // Bits are rounded up to whole bytes: 16000 one-bit samples take 2000 bytes, and 5000
        // pixels of four 8-bit channels take 20000.
        const Bytes row(size_t(c.width * channels * c.depth + 7) / 8, 0);
        const QByteArray file = makePng(c.width, c.height, c.depth, c.colorType, {row}, kPalette);
        // Guards the test itself: the row of zeros must compress to almost nothing, or the file
        // would not show the mismatch being tested.
        ASSERT_LT(file.size(), 200) << c.name;
        PngImage image;
        QString error;
        EXPECT_FALSE(image.load(file, &error)) << c.name;
        // The message is checked as well, so that a refusal for some other reason, such as missing
        // rows, does not pass.
        EXPECT_TRUE(error.contains(QLatin1String("larger than its data"))) << c.name;
    }
    // Flat rows compress about as far as deflate goes and still load.
    const QByteArray flat =
        makePng(4000, 1000, 8, COLOR_GRAYSCALE, std::vector<Bytes>(1000, Bytes(4000, 0)));
    // With one filter byte a row, this is 4,001,000 raw bytes. Deflate can reach roughly 1000 to
    // 1, so a size check that assumed a lower ratio would reject an honest picture.
    PngImage image;
    ASSERT_TRUE(image.load(flat));
    EXPECT_EQ(image.height(), 1000);
}

TEST(PngImage, SavesWhatItLoadsAndWhatABitmapHolds)
{
    const QByteArray file = makePng(4, 1, 2, COLOR_PALETTE, {{0b00011011}}, kPalette, "\x10\x20");
    PngImage image;
    ASSERT_TRUE(image.load(file));
    PngImage again;
    ASSERT_TRUE(again.load(image.save()));
    // Saving keeps the type, the depth and the two alpha bytes, without padding them to the four
    // palette entries.
    EXPECT_EQ(again.colorType(), COLOR_PALETTE);
    EXPECT_EQ(again.bitDepth(), 2);
    EXPECT_EQ(again.paletteAlpha(), (std::vector<uint8_t>{0x10, 0x20}));
    for (int x = 0; x < 4; ++x) {
        const TPngPixel a = ReadPngPixel(image, x, 0);
        const TPngPixel b = ReadPngPixel(again, x, 0);
        EXPECT_EQ((Bytes{a.Red, a.Green, a.Blue, a.Alpha}),
                  (Bytes{b.Red, b.Green, b.Blue, b.Alpha}));
    }

    // A translucent bitmap comes back with straight colour, as another reader sees it.
    Bitmap bitmap(2, 1, pf32bit);
    // These bytes are already multiplied by alpha. Dividing back, 100 * 255 / 128 is 199.2, so red
    // returns as 199 even if it began as 200; 25 gives 50 and 50 gives 100.
    const Bytes pixels = {25, 50, 100, 128, 0, 0, 0, 0};
    std::copy(pixels.begin(), pixels.end(), bitmap.scanLine(0));
    PngImage fromBitmap;
    ASSERT_TRUE(fromBitmap.assign(bitmap));
    EXPECT_EQ(fromBitmap.colorType(), COLOR_RGBALPHA);
    // Qt reads the file here because a mistake shared by save and load would cancel out if
    // PngImage read its own output.
    const QImage read = QImage::fromData(fromBitmap.save(), "PNG");
    ASSERT_FALSE(read.isNull());
    EXPECT_EQ(read.pixel(0, 0), qRgba(199, 100, 50, 128));
    EXPECT_EQ(qAlpha(read.pixel(1, 0)), 0);
}

TEST(PngImage, AddsAnOpaqueAlphaChannelKeyingTheTransparentColour)
{
    // For colour pictures the transparency chunk holds three 16-bit samples, here 4, 5, 6. The
    // second pixel matches and gets alpha 0, the first gets 255.
    PngImage image;
    ASSERT_TRUE(image.load(
        makePng(2, 1, 8, COLOR_RGB, {{1, 2, 3, 4, 5, 6}}, {}, QByteArray("\0\4\0\5\0\6", 6))));
    EXPECT_EQ(image.transparencyMode(), ptmBit);
    EXPECT_EQ(image.transparentColor(), RGBColor(4, 5, 6));
    ASSERT_TRUE(image.addAlphaChannel());
    EXPECT_EQ(image.colorType(), COLOR_RGBALPHA);
    EXPECT_EQ(Bytes(image.alphaScanline(0), image.alphaScanline(0) + 2), (Bytes{255, 0}));

    // A palette picture is refused, since its pixels are indexes and not colours.
    PngImage palette;
    ASSERT_TRUE(palette.load(makePng(1, 1, 8, COLOR_PALETTE, {{0}}, kPalette)));
    EXPECT_FALSE(palette.addAlphaChannel());
}

} // namespace
