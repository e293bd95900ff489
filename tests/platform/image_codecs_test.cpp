/*
 * Builds small GIF, JPEG, BMP and PNG files in memory, hands them to the decoders and checks the
 * size, pixel format and bytes of the Bitmap that comes back. GIF and JPEG input comes from
 * giflib, libjpeg or EncodeJpeg, while BMP and PNG input is put together byte by byte, so a test
 * can state sizes that the data does not hold. Several refusal tests start from a small bitmap of
 * known size and format, and then check that a failed decode left it as it was. The last tests
 * cover detection by signature and LoadImageStream, which takes each of the four types.
 */
#include "platform/image_codecs.h"

#include <QImage>

#include <cstdio>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <zlib.h>

namespace
{

using Bytes = std::vector<uint8_t>;

// Returns the pixel's bytes in memory order: blue, green, red and, at 32 bits, alpha. An 8-bit
// bitmap gives one byte, the palette index. The coordinates are not checked, so they must lie
// inside the bitmap.
Bytes pixelAt(const Bitmap &bitmap, int x, int y)
{
    const int bpp = PixelFormatBits(bitmap.pixelFormat()) / 8;
    const uint8_t *p = bitmap.scanLine(y) + bpp * x;
    return Bytes(p, p + bpp);
}

// ---- GIF files written with giflib's encoder ----

int appendToArray(GifFileType *gif, const GifByteType *data, int length)
{
    // UserData is the array given to EGifOpen. Returning the full length tells giflib that the
    // bytes were taken; a smaller count would be a write error.
    static_cast<QByteArray *>(gif->UserData)->append(reinterpret_cast<const char *>(data), length);
    return length;
}

// The defaults describe one opaque frame that fills a 3 × 2 screen. Rows hold palette indices from
// 0 to 3, and makeGif reads them unchecked, so there must be at least height rows of at least
// width entries.
struct GifLayout {
    int screenWidth = 3;
    int screenHeight = 2;
    int left = 0;
    int top = 0;
    int width = 3;
    int height = 2;
    // Index 0 is a usable transparent colour, so "none" has to be a negative number.
    int transparent = -1;
    bool interlace = false;
    std::vector<Bytes> rows; // in picture order
    bool secondFrame = false;
};

// The encoder writes into the local array as it goes, and the file is complete once EGifCloseFile
// has run.
QByteArray makeGif(const GifLayout &layout)
{
    QByteArray out;
    int error = 0;
    GifFileType *gif = EGifOpen(&out, appendToArray, &error);
    // Selects GIF89a, the version that has graphics control extensions. It must come before the
    // screen descriptor, because the signature is written along with that.
    EGifSetGifVersion(gif, true);
    // Indices 0 to 3 are red, green, blue and white. GifMakeMapObject needs a power of two as the
    // count.
    GifColorType colors[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    ColorMapObject *map = GifMakeMapObject(4, colors);
    // The background index is 3, white, yet the tests expect the area outside a frame to come out
    // transparent, not white.
    EGifPutScreenDesc(gif, layout.screenWidth, layout.screenHeight, 2, 3, map);
    // The extension applies to the image that follows it, so it has to be written before the image
    // descriptor.
    if (layout.transparent >= 0) {
        GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, layout.transparent};
        GifByteType extension[4];
        EGifGCBToExtension(&gcb, extension);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension);
    }
    EGifPutImageDesc(gif, layout.left, layout.top, layout.width, layout.height, layout.interlace,
                     nullptr);
    // giflib writes lines in the order it gets them, even for an interlaced image, so the order is
    // worked out here. Ten rows go out as 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
    std::vector<int> order;
    if (layout.interlace) {
        for (int pass = 0, starts[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2}; pass < 4; ++pass)
            for (int y = starts[pass]; y < layout.height; y += steps[pass])
                order.push_back(y);
    } else {
        for (int y = 0; y < layout.height; ++y)
            order.push_back(y);
    }
    for (int y : order) {
        // A copy, because EGifPutLine takes a writable pointer and may mask the pixels in place.
        Bytes row = layout.rows[static_cast<size_t>(y)];
        EGifPutLine(gif, row.data(), layout.width);
    }
    // The second frame is blue throughout and starts at the top left corner, so a decoder that
    // drew it would visibly change the first frame's pixels.
    if (layout.secondFrame) {
        EGifPutImageDesc(gif, 0, 0, layout.width, layout.height, false, nullptr);
        for (int y = 0; y < layout.height; ++y) {
            Bytes row(static_cast<size_t>(layout.width), 2);
            EGifPutLine(gif, row.data(), layout.width);
        }
    }
    // Closing writes the trailer and frees gif. The screen descriptor took its own copy of the
    // map, so this one still has to be freed here.
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

// The frame covers the whole screen and has no transparent index, so the palette can be kept and
// no alpha is needed.
TEST(GifToBitmap, KeepsAnOpaqueFrameAsAPalettePicture)
{
    GifLayout layout;
    layout.rows = {{0, 1, 2}, {3, 2, 1}};
    layout.secondFrame = true;
    Bitmap bitmap;
    ASSERT_TRUE(GifToBitmap(makeGif(layout), bitmap));
    EXPECT_EQ(bitmap.pixelFormat(), pf8bit);
    ASSERT_EQ(bitmap.width(), 3);
    ASSERT_EQ(bitmap.height(), 2);
    const QImage image = bitmap.image();
    EXPECT_EQ(image.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(2, 0), qRgb(0, 0, 255));
    EXPECT_EQ(image.pixel(0, 1), qRgb(255, 255, 255)) << "only the first frame counts";
}

// The 3 × 2 frame sits at (1, 1) on a 4 × 3 screen. Its first row lands on y = 1 as red,
// transparent, blue at x = 1 to 3, and its second on y = 2 as transparent, white, red. Column 0
// and row 0 lie outside the frame, and both kinds of gap must read as four zero bytes.
TEST(GifToBitmap, KeysOutTheTransparentColourAndTheAreaOutsideTheFrame)
{
    GifLayout layout;
    layout.screenWidth = 4;
    layout.screenHeight = 3;
    layout.left = 1;
    layout.top = 1;
    layout.width = 3;
    layout.height = 2;
    layout.transparent = 1;
    layout.rows = {{0, 1, 2}, {1, 3, 0}};
    Bitmap bitmap;
    ASSERT_TRUE(GifToBitmap(makeGif(layout), bitmap));
    EXPECT_EQ(bitmap.pixelFormat(), pf32bit);
    ASSERT_EQ(bitmap.width(), 4);
    ASSERT_EQ(bitmap.height(), 3);
    EXPECT_EQ(pixelAt(bitmap, 0, 0), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(pixelAt(bitmap, 1, 1), (Bytes{0, 0, 255, 255}));
    EXPECT_EQ(pixelAt(bitmap, 2, 1), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(pixelAt(bitmap, 3, 1), (Bytes{255, 0, 0, 255}));
    EXPECT_EQ(pixelAt(bitmap, 2, 2), (Bytes{255, 255, 255, 255}));
    EXPECT_EQ(pixelAt(bitmap, 0, 2), (Bytes{0, 0, 0, 0}));
}

// Row y holds index y % 4, so a misplaced row shows. Were the rows left in file order, the second
// one would be picture row 8 with index 0, where 1 is expected. Ten rows also give the first pass
// more than one row.
TEST(GifToBitmap, PutsInterlacedRowsInPlace)
{
    GifLayout layout;
    layout.screenWidth = layout.width = 1;
    layout.screenHeight = layout.height = 10;
    for (int y = 0; y < 10; ++y)
        layout.rows.push_back({static_cast<uint8_t>(y % 4)});
    layout.interlace = true;
    Bitmap bitmap;
    ASSERT_TRUE(GifToBitmap(makeGif(layout), bitmap));
    for (int y = 0; y < 10; ++y)
        EXPECT_EQ(bitmap.scanLine(y)[0], y % 4) << y;
}

TEST(GifToBitmap, RefusesDamagedAndOversizedFiles)
{
    GifLayout layout;
    layout.rows = {{0, 1, 2}, {3, 2, 1}};
    const QByteArray good = makeGif(layout);
    Bitmap bitmap(1, 1, pf24bit);
    // Takes off the trailer and at least the end of the compressed picture data.
    EXPECT_FALSE(GifToBitmap(good.left(good.size() - 8), bitmap));
    // Thirteen bytes are the signature and the screen descriptor, so the file stops just before
    // its palette.
    EXPECT_FALSE(GifToBitmap(good.left(13), bitmap));
    EXPECT_FALSE(GifToBitmap(QByteArray("GIF89a"), bitmap));

    // The frame stays 3 × 2; the stated screen alone, 900 million pixels, is what must be refused.
    GifLayout huge = layout;
    huge.screenWidth = 30000;
    huge.screenHeight = 30000;
    EXPECT_FALSE(GifToBitmap(makeGif(huge), bitmap));
    EXPECT_EQ(bitmap.width(), 1) << "unchanged";
    EXPECT_EQ(bitmap.pixelFormat(), pf24bit);
}

// Nine million pixels stated by a file of under 100 bytes are refused. The same frame on a 30 × 30
// screen still loads, so a frame that covers little of its screen is no reason to refuse.
TEST(GifToBitmap, RefusesAScreenFarLargerThanItsData)
{
    GifLayout layout;
    layout.rows = {{0, 1, 2}, {3, 2, 1}};
    layout.screenWidth = 3000;
    layout.screenHeight = 3000;
    const QByteArray file = makeGif(layout);
    ASSERT_LT(file.size(), 100);
    Bitmap bitmap;
    EXPECT_FALSE(GifToBitmap(file, bitmap));
    EXPECT_TRUE(bitmap.empty());

    layout.screenWidth = 30;
    layout.screenHeight = 30;
    ASSERT_TRUE(GifToBitmap(makeGif(layout), bitmap));
    EXPECT_EQ(bitmap.width(), 30);
}

// ---- JPEG ----

QByteArray makeCmykJpeg(const Bytes &inks)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    // The error handler has to be in place before jpeg_create_compress, which already reports
    // through it, and has to live as long as info. The standard handler ends the program on a
    // fatal error.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer and size 0 the library allocates the memory itself. The pointer and the
    // size are final after jpeg_finish_compress, and the caller then owns the buffer.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = 8;
    info.image_height = 8;
    info.input_components = 4;
    info.in_color_space = JCS_CMYK;
    // The defaults depend on in_color_space, so that is set first. For CMYK they also turn on the
    // Adobe marker that ConvertsCmykInks relies on.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 100, TRUE);
    jpeg_start_compress(&info, TRUE);
    // One row of 8 pixels with 4 ink bytes each. It is passed again for each of the 8 lines, and
    // jpeg_write_scanlines moves next_scanline on.
    Bytes row;
    for (int x = 0; x < 8; ++x)
        row.insert(row.end(), inks.begin(), inks.end());
    while (info.next_scanline < info.image_height) {
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&info, &p, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // QByteArray copies the bytes here, so the library's buffer can be freed afterwards.
    QByteArray result(reinterpret_cast<const char *>(buffer), static_cast<qsizetype>(size));
    std::free(buffer);
    return result;
}

// The colour must be exactly three bytes in blue, green, red order, because the whole of it is
// copied at each pixel.
Bitmap flat24(int width, int height, Bytes bgr)
{
    Bitmap bitmap(width, height, pf24bit);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            std::copy(bgr.begin(), bgr.end(), bitmap.scanLine(y) + 3 * x);
    return bitmap;
}

// JPEG is lossy, so channels are compared within a tolerance. The loop runs over the length of a,
// so b must be at least as long; extra bytes in b are ignored.
bool near(const Bytes &a, const Bytes &b, int tolerance)
{
    for (size_t i = 0; i < a.size(); ++i)
        if (std::abs(int(a[i]) - int(b[i])) > tolerance)
            return false;
    return true;
}

TEST(Jpeg, EncodesAtFullQualityAndDecodesTo24Bits)
{
    const Bitmap source = flat24(16, 16, {30, 120, 220});
    const QByteArray jpeg = EncodeJpeg(source, 100);
    ASSERT_EQ(DetectImageType(jpeg), itJpeg);

    // Qt's reader serves as a second opinion: red and blue swapped in both EncodeJpeg and
    // DecodeJpeg would cancel out in a round trip, but show here.
    const QImage other = QImage::fromData(jpeg, "JPG");
    ASSERT_FALSE(other.isNull());
    EXPECT_NEAR(qRed(other.pixel(5, 5)), 220, 2);
    EXPECT_NEAR(qBlue(other.pixel(5, 5)), 30, 2);

    Bitmap decoded;
    ASSERT_TRUE(DecodeJpeg(jpeg, decoded));
    EXPECT_EQ(decoded.pixelFormat(), pf24bit);
    EXPECT_EQ(decoded.width(), 16);
    EXPECT_TRUE(near(pixelAt(decoded, 7, 9), {30, 120, 220}, 2));

    // A 32-bit picture is written as drawn over black.
    Bitmap translucent(4, 4, pf32bit);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            std::copy_n(Bytes{0, 0, 100, 128}.begin(), 4, translucent.scanLine(y) + 4 * x);
    Bitmap back;
    ASSERT_TRUE(DecodeJpeg(EncodeJpeg(translucent, 100), back));
    // Red comes back as 100, so the colour bytes count as already multiplied by alpha. Taken as
    // straight alpha, 100 × 128 / 255 would give about 50.
    EXPECT_TRUE(near(pixelAt(back, 1, 1), {0, 0, 100}, 3));
    EXPECT_TRUE(EncodeJpeg(Bitmap(4, 4, pf8bit), 100).isEmpty());
}

// A reduced copy is asked for by the side it must still cover: the largest reduction that keeps
// the shorter side at least that long.
TEST(Jpeg, DecodesReducedCopiesThatStillCoverTheSide)
{
    const QByteArray jpeg = EncodeJpeg(flat24(800, 600, {30, 120, 220}), 90);
    struct Case {
        int32_t MinSide;
        int32_t Width;
        int32_t Height;
    };
    // Reductions of 800 × 600 by 2, 4 and 8 have shorter sides of 300, 150 and 75. A minimum of 75
    // is met exactly by an eighth; 100 needs a quarter; 301 just misses a half and gets full size.
    // 0 asks for no reduction, and 5000 is more than the picture has, so it also comes back whole.
    for (const Case &c : {Case{0, 800, 600}, Case{75, 100, 75}, Case{100, 200, 150},
                          Case{300, 400, 300}, Case{301, 800, 600}, Case{5000, 800, 600}}) {
        SCOPED_TRACE(c.MinSide);
        Bitmap bitmap;
        ASSERT_TRUE(DecodeJpeg(jpeg, bitmap, nullptr, c.MinSide));
        EXPECT_EQ(bitmap.width(), c.Width);
        EXPECT_EQ(bitmap.height(), c.Height);
        EXPECT_TRUE(near(pixelAt(bitmap, c.Width / 2, c.Height / 2), {30, 120, 220}, 3));
    }
}

TEST(Jpeg, ConvertsCmykInks)
{
    Bitmap bitmap;
    // Written with an Adobe marker, so the bytes hold inverted inks: full magenta ink.
    ASSERT_TRUE(DecodeJpeg(makeCmykJpeg({255, 0, 255, 255}), bitmap));
    // Inverted, the bytes mean no cyan, yellow or black ink, so blue and red stay at 255 and green
    // drops to 0.
    EXPECT_TRUE(near(pixelAt(bitmap, 3, 3), {255, 0, 255}, 3));
}

TEST(Jpeg, RefusesTruncatedAndForeignData)
{
    Bitmap noisy(64, 64, pf24bit);
    // Values that jump between 0 and 250 compress badly, which gives the file enough picture data
    // for the cut to land in it.
    for (size_t i = 0; i < noisy.byteCount(); ++i)
        noisy.bits()[i] = static_cast<uint8_t>(i * 7919 % 251);
    const QByteArray jpeg = EncodeJpeg(noisy, 100);
    Bitmap bitmap(2, 2, pf32bit);
    QString error;
    // Cut inside the picture data, well after the tables.
    EXPECT_FALSE(DecodeJpeg(jpeg.left(jpeg.size() - jpeg.size() / 4), bitmap, &error));
    EXPECT_FALSE(error.isEmpty());
    // The first four bytes pass for a JPEG, so the refusal has to come from reading what follows.
    EXPECT_FALSE(DecodeJpeg(QByteArray("\xFF\xD8\xFF\xE0garbage", 12), bitmap));
    EXPECT_EQ(bitmap.width(), 2);
    EXPECT_EQ(bitmap.pixelFormat(), pf32bit);
}

// The frame header's height and width, big-endian after the length and the precision.
QByteArray withStatedSize(QByteArray jpeg, uint16_t width, uint16_t height)
{
    // Offsets count from the marker: two bytes of marker, two of length and one of precision put
    // the height at 5 and the width at 7. The file must have a baseline frame header, which FF C0
    // marks. A width of 16000 is stored as 3E 80.
    const qsizetype frame = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
    jpeg[frame + 5] = char(height >> 8), jpeg[frame + 6] = char(height);
    jpeg[frame + 7] = char(width >> 8), jpeg[frame + 8] = char(width);
    return jpeg;
}

TEST(Jpeg, RefusesSizesItsDataCannotHold)
{
    const QByteArray small = EncodeJpeg(Bitmap(16, 16, pf24bit), 90);
    ASSERT_LT(small.size(), 1000);
    Bitmap bitmap;
    QString error;
    EXPECT_FALSE(DecodeJpeg(withStatedSize(small, 16000, 6000), bitmap, &error));
    // The wording is checked so that a refusal for another reason, such as data that ends early,
    // does not pass.
    EXPECT_TRUE(error.contains(QLatin1String("larger than its data"))) << error.toStdString();

    // A flat picture, about the most a JPEG compresses, still decodes.
    const QByteArray flat = EncodeJpeg(Bitmap(1024, 1024, pf24bit), 10);
    ASSERT_TRUE(DecodeJpeg(flat, bitmap, &error)) << error.toStdString();
    EXPECT_EQ(bitmap.width(), 1024);
}

// ---- BMP files written by hand ----

void put16(QByteArray &a, int at, uint16_t v)
{
    a[at] = char(v), a[at + 1] = char(v >> 8);
}
// Low byte first, as BMP stores its numbers: 0x07E0 becomes E0 07 00 00.
void put32(QByteArray &a, int at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        a[at + i] = char(v >> (8 * i));
}

// Lays out a 14-byte file header, a 40-byte info header, the masks, the palette and the pixels. A
// negative height is stored as two's complement and means that the top row comes first. The pixels
// go in as given, so the caller pads each row to a multiple of four bytes, and the stated size
// need not match them.
QByteArray makeBmp(int width, int height, int bits, const QByteArray &pixels,
                   const QByteArray &palette = {}, uint32_t compression = 0,
                   const QByteArray &masks = {})
{
    QByteArray file(14 + 40, 0);
    file[0] = 'B', file[1] = 'M';
    // The pixel offset: 54 with neither masks nor palette, 66 with the 12 bytes of masks.
    put32(file, 10, static_cast<uint32_t>(14 + 40 + masks.size() + palette.size()));
    put32(file, 14, 40);
    put32(file, 18, static_cast<uint32_t>(width));
    put32(file, 22, static_cast<uint32_t>(height));
    put16(file, 26, 1);
    put16(file, 28, static_cast<uint16_t>(bits));
    put32(file, 30, compression);
    file += masks + palette + pixels;
    put32(file, 2, static_cast<uint32_t>(file.size()));
    return file;
}

TEST(Bmp, ReadsEachDepthBottomUpOrTopDown)
{
    // 2 × 2, 24 bits, rows padded to 8 bytes, bottom row first.
    const QByteArray rgb("\x01\x02\x03\x04\x05\x06\0\0"
                         "\x07\x08\x09\x0A\x0B\x0C\0\0",
                         16);
    Bitmap bitmap;
    ASSERT_TRUE(DecodeBmp(makeBmp(2, 2, 24, rgb), bitmap));
    EXPECT_EQ(bitmap.pixelFormat(), pf24bit);
    EXPECT_EQ(pixelAt(bitmap, 0, 1), (Bytes{1, 2, 3}));
    EXPECT_EQ(pixelAt(bitmap, 1, 0), (Bytes{10, 11, 12}));
    ASSERT_TRUE(DecodeBmp(makeBmp(2, -2, 24, rgb), bitmap));
    EXPECT_EQ(pixelAt(bitmap, 0, 0), (Bytes{1, 2, 3}));

    const QByteArray palette("\xFF\0\0\0"
                             "\0\0\xFF\0",
                             8); // blue, red
    // Nine pixels of one bit take two bytes, padded to four. The highest bit is the leftmost
    // pixel, so each 0x80 sets the first pixel of its byte: pixels 0 and 8 are index 1, red, and
    // pixel 1 is index 0, blue.
    ASSERT_TRUE(DecodeBmp(makeBmp(9, 1, 1, QByteArray("\x80\x80\0\0", 4), palette), bitmap));
    EXPECT_EQ(bitmap.pixelFormat(), pf8bit);
    EXPECT_EQ(bitmap.image().pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(bitmap.image().pixel(1, 0), qRgb(0, 0, 255));
    EXPECT_EQ(bitmap.image().pixel(8, 0), qRgb(255, 0, 0));

    // 16 bits 5-6-5 by bit fields: pure green, then white.
    QByteArray masks(12, 0);
    put32(masks, 0, 0xF800), put32(masks, 4, 0x07E0), put32(masks, 8, 0x001F);
    ASSERT_TRUE(
        DecodeBmp(makeBmp(2, 1, 16, QByteArray("\xE0\x07\xFF\xFF", 4), {}, 3, masks), bitmap));
    // The six green bits are all set, and 63 must widen to a full 255, not to the 252 that a plain
    // shift gives.
    EXPECT_EQ(pixelAt(bitmap, 0, 0), (Bytes{0, 255, 0}));
    EXPECT_EQ(pixelAt(bitmap, 1, 0), (Bytes{255, 255, 255}));
}

TEST(Bmp, TreatsTheFourthByteAsStraightAlphaOnlyWhenItIsUsed)
{
    Bitmap bitmap;
    ASSERT_TRUE(
        DecodeBmp(makeBmp(2, 1, 32, QByteArray("\xC8\x64\x32\x80\x01\x02\x03\x00", 8)), bitmap));
    EXPECT_EQ(bitmap.pixelFormat(), pf32bit);
    // The colours are multiplied by alpha: 200, 100 and 50 times 128 / 255 give 100, 50 and 25.
    // One non-zero fourth byte makes the whole picture use alpha, so the second pixel, with 0,
    // vanishes.
    EXPECT_EQ(pixelAt(bitmap, 0, 0), (Bytes{100, 50, 25, 128}));
    EXPECT_EQ(pixelAt(bitmap, 1, 0), (Bytes{0, 0, 0, 0}));

    ASSERT_TRUE(
        DecodeBmp(makeBmp(2, 1, 32, QByteArray("\xC8\x64\x32\0\x01\x02\x03\0", 8)), bitmap));
    // With each fourth byte 0 the picture counts as having no alpha: the colours stay as they are
    // and the pixels become opaque.
    EXPECT_EQ(pixelAt(bitmap, 0, 0), (Bytes{200, 100, 50, 255}));
    EXPECT_EQ(pixelAt(bitmap, 1, 0), (Bytes{1, 2, 3, 255}));
}

TEST(Bmp, RefusesWhatItCannotReadSafely)
{
    const QByteArray rgb(16, 1);
    struct Case {
        const char *name;
        QByteArray file;
    };
    QByteArray badHeader = makeBmp(2, 2, 24, rgb);
    // States an info header of 30 bytes in place of 40.
    put32(badHeader, 14, 30);
    QByteArray farPixels = makeBmp(2, 2, 24, rgb);
    put32(farPixels, 10, 1u << 31);
    // "short" needs three rows of 8 bytes but has 16 bytes. "run-length" has a full palette and
    // enough pixel bytes, so its compression is what gets it refused.
    const Case cases[] = {
        {"huge", makeBmp(100000, 2, 24, rgb)},
        {"short", makeBmp(2, 3, 24, rgb)},
        {"zero height", makeBmp(2, 0, 24, rgb)},
        {"run-length", makeBmp(2, 2, 8, rgb, QByteArray(1024, 0), 1)},
        {"odd depth", makeBmp(2, 2, 7, rgb)},
        {"bad header", badHeader},
        {"pixels beyond the end", farPixels},
        {"palette cut", makeBmp(2, 2, 8, {}, QByteArray(6, 0))},
        {"just the signature", QByteArray("BM\0\0\0\0\0\0", 8)},
    };
    for (const Case &c : cases) {
        Bitmap bitmap(1, 1, pf24bit);
        QString error;
        EXPECT_FALSE(DecodeBmp(c.file, bitmap, &error)) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
        EXPECT_EQ(bitmap.width(), 1) << c.name;
    }
}

// ---- Detection and dispatch ----

TEST(DetectImageType, ReadsTheSignature)
{
    struct Case {
        QByteArray data;
        uint8_t type;
    };
    // Lengths are given because several entries contain zero bytes, at which a plain C string
    // would end. The pairs show the limits: the last byte of the PNG signature counts, and "BM"
    // needs eight bytes of data, not seven.
    const Case cases[] = {
        {QByteArray("\x89PNG\r\n\x1a\n", 8), itPng},
        {QByteArray("\x89PNG\r\n\x1a\x0b", 8), itNone},
        {QByteArray("\xFF\xD8\xFF\xE0\0\0\0\0", 8), itJpeg},
        {QByteArray("GIF89a\0\0", 8), itGif},
        {QByteArray("GIF7xxxx", 8), itNone},
        {QByteArray("BM\0\0\0\0\0\0", 8), itBmp},
        {QByteArray("BM\0\0\0\0\0", 7), itNone},
        {QByteArray("\xFF\xD8", 2), itNone},
        {QByteArray(), itNone},
        {QByteArray("RIFF\0\0\0\0WEBP", 12), itNone},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DetectImageType(c.data), c.type) << c.data.toHex().constData();
}

// The length is big-endian and counts the data alone, while the checksum covers the type and the
// data. The type must have four characters.
QByteArray pngChunk(const char *type, const QByteArray &data)
{
    QByteArray out(4, 0);
    for (int i = 0; i < 4; ++i)
        out[i] = char(data.size() >> (24 - 8 * i));
    QByteArray body = QByteArray(type, 4) + data;
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef *>(body.constData()), body.size()));
    out += body;
    for (int i = 0; i < 4; ++i)
        out.append(char(crc >> (24 - 8 * i)));
    return out;
}

// A 2 × 1 palette PNG: red, green, optionally with red transparent.
QByteArray palettePng(bool transparent)
{
    QByteArray file("\x89PNG\r\n\x1a\n", 8);
    file += pngChunk("IHDR", QByteArray("\0\0\0\x02\0\0\0\x01\x08\x03\0\0\0", 13));
    file += pngChunk("PLTE", QByteArray("\xFF\0\0\0\xFF\0", 6));
    // One alpha byte makes index 0 transparent; indices without an entry stay opaque. The chunk
    // has to stand between the palette and the picture data.
    if (transparent)
        file += pngChunk("tRNS", QByteArray("\0", 1));
    // The row's filter byte, 0 for none, then the indices 0 and 1.
    const QByteArray raw("\0\0\x01", 3);
    uLongf size = compressBound(3);
    QByteArray packed(static_cast<qsizetype>(size), 0);
    // size goes in as the room available and comes back as the length used, to which the array is
    // then cut.
    compress(reinterpret_cast<Bytef *>(packed.data()), &size,
             reinterpret_cast<const Bytef *>(raw.constData()), 3);
    packed.resize(static_cast<qsizetype>(size));
    file += pngChunk("IDAT", packed);
    file += pngChunk("IEND", {});
    return file;
}

TEST(LoadImageStream, DecodesEachTypeIntoTheBitmap)
{
    // One bitmap serves the whole test, so each load must replace the size and format left by the
    // one before.
    Bitmap bitmap;
    ASSERT_TRUE(LoadImageStream(palettePng(true), bitmap));
    EXPECT_EQ(bitmap.pixelFormat(), pf32bit);
    EXPECT_EQ(pixelAt(bitmap, 0, 0), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(pixelAt(bitmap, 1, 0), (Bytes{0, 255, 0, 255}));

    ASSERT_TRUE(LoadImageStream(palettePng(false), bitmap));
    EXPECT_EQ(bitmap.pixelFormat(), pf8bit);
    EXPECT_EQ(bitmap.image().pixel(0, 0), qRgb(255, 0, 0));

    ASSERT_TRUE(LoadImageStream(EncodeJpeg(flat24(5, 4, {9, 9, 9}), 100), bitmap));
    EXPECT_EQ(bitmap.width(), 5);
    EXPECT_EQ(bitmap.pixelFormat(), pf24bit);

    GifLayout gif;
    gif.rows = {{0, 1, 2}, {3, 2, 1}};
    gif.transparent = 0;
    ASSERT_TRUE(LoadImageStream(makeGif(gif), bitmap));
    EXPECT_EQ(bitmap.pixelFormat(), pf32bit);

    ASSERT_TRUE(LoadImageStream(makeBmp(1, 1, 24, QByteArray("\1\2\3\0", 4)), bitmap));
    EXPECT_EQ(pixelAt(bitmap, 0, 0), (Bytes{1, 2, 3}));
}

TEST(LoadImageStream, RefusesWithoutTouchingTheBitmap)
{
    QByteArray hostile = palettePng(true);
    // The end chunk takes 12 bytes, so the cut also removes 18 bytes of the picture data chunk.
    hostile.truncate(hostile.size() - 30);
    const QByteArray cases[] = {QByteArray(), QByteArray("hello world"), hostile,
                                QByteArray("\x89PNG\r\n\x1a\nrandom bytes here", 25)};
    for (const QByteArray &data : cases) {
        Bitmap bitmap(3, 3, pf24bit);
        EXPECT_FALSE(LoadImageStream(data, bitmap));
        EXPECT_EQ(bitmap.width(), 3);
        EXPECT_EQ(bitmap.pixelFormat(), pf24bit);
    }
}

} // namespace
