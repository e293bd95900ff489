/*
 * Turns the bytes of a JPEG, GIF, BMP or PNG picture into a Bitmap, and a Bitmap into JPEG bytes.
 * LoadImageStream() picks the decoder by signature. The JPEG, GIF and BMP decoders hold the size a
 * file claims against the file's length and the picture limit before they reserve pixels, build
 * the picture in a local Bitmap and move it to the caller's only at the end. The JPEG code is
 * split in two: an outer function owns the library struct and the buffers, and an inner one holds
 * the setjmp() point to which errors jump back.
 */
#include "platform/image_codecs.h"

#include "platform/pixel_ops.h"
#include "platform/png_image.h"

#include <QBuffer>
#include <QImageReader>

#include <cstdio>
#include <gif_lib.h>
#include <jpeglib.h>
// jerror.h after jpeglib.h: it needs its types.
#include <jerror.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

namespace
{

// ---- JPEG ----

struct JpegError {
    // Must stay the first member: libjpeg knows only the address of this manager, and jpegFail()
    // casts it back to the whole JpegError.
    jpeg_error_mgr manager{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX] = {};
};

// libjpeg requires that its error_exit handler never returns. The text is formatted before the
// jump, while the library struct still holds the error's code and parameters.
[[noreturn]] void jpegFail(j_common_ptr info)
{
    auto *error = reinterpret_cast<JpegError *>(info->err);
    (*info->err->format_message)(info, error->message);
    std::longjmp(error->jump, 1);
}

// A file that ends before its picture does is refused rather than shown half grey.
void jpegMessage(j_common_ptr info, int level)
{
    // Negative levels are warnings. The others are dropped without a word and decoding goes on;
    // only the early end of the data is turned into an error.
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF)
        jpegFail(info);
}

// Every block of the first scan costs at least one bit of Huffman code, and that scan covers at
// least a sixteenth of the picture, so the file's length bounds the picture before libjpeg
// reserves its whole-picture buffers (progressive files) or we reserve the bitmap. A progressive
// file that starts with a scan of fine detail breaks the format and may stand for nothing.
bool firstScanFitsData(const jpeg_decompress_struct &info, qsizetype dataSize)
{
    // Ss is the first coefficient a scan carries; a progressive picture has to begin with the
    // coarse one, number 0.
    if (info.progressive_mode && info.Ss != 0)
        return false;
    // Counted in 64 bits, since the product of two block counts may pass 32 bits. A grey picture
    // of 640 by 480 has 80 by 60 blocks, 4800 in all, which at one bit each take at least 600
    // bytes.
    int64_t blocks = 0;
    for (int i = 0; i < info.comps_in_scan; ++i) {
        const jpeg_component_info *component = info.cur_comp_info[i];
        if (component != nullptr)
            blocks += int64_t(component->width_in_blocks) * component->height_in_blocks;
    }
    return DataCanHold(blocks, dataSize, 8);
}

// What decoding builds up lives here, in the caller's frame. A longjmp() runs no destructors and
// leaves changed locals of the setjmp() function undefined, so the inner function must own neither
// the bitmap nor the row.
struct JpegDecodeWork {
    int32_t minSide = 0;
    // Tells the caller whether the library struct was set up and so has to be destroyed.
    bool created = false;
    Bitmap result;
    std::vector<uint8_t> row;
};

bool decodeJpegInner(jpeg_decompress_struct *info, JpegError *error, const QByteArray *data,
                     JpegDecodeWork *work)
{
    // Errors raised by the libjpeg calls below arrive here a second time with a nonzero value; the
    // message is then already in error. Keep objects with destructors out of this function.
    if (setjmp(error->jump))
        return false;
    jpeg_create_decompress(info);
    work->created = true;
    // The library reads straight from these bytes without copying them, so data has to outlive the
    // decoding.
    jpeg_mem_src(info, reinterpret_cast<const unsigned char *>(data->constData()),
                 static_cast<unsigned long>(data->size()));
    if (jpeg_read_header(info, TRUE) != JPEG_HEADER_OK)
        return false;
    // Both size checks stand before jpeg_start_decompress(), which is where the library reserves
    // its large buffers.
    if (!PictureSizeAllowed(info->image_width, info->image_height)) {
        std::snprintf(error->message, sizeof error->message, "the picture is too large");
        return false;
    }
    if (!firstScanFitsData(*info, data->size())) {
        std::snprintf(error->message, sizeof error->message,
                      "the picture is larger than its data can hold");
        return false;
    }
    // The decoder's own scaling costs a fraction of decoding the whole picture and shrinking it.
    const uint32_t shorter = std::min(info->image_width, info->image_height);
    // Tries the strongest reduction first and rounds up as libjpeg does. With a shorter side of
    // 1000 and minSide 200, an eighth gives 125, too small, and a quarter gives 250, so 4 is
    // taken. If none fits, or minSide is 0, the picture keeps its full size.
    for (unsigned denom : {8u, 4u, 2u}) {
        if (work->minSide > 0 && (shorter + denom - 1) / denom >= uint32_t(work->minSide)) {
            info->scale_num = 1;
            info->scale_denom = denom;
            break;
        }
    }
    // libjpeg turns YCCK into CMYK but not CMYK into RGB, so such pictures are fetched as CMYK and
    // converted below. All others come directly in the blue, green, red order of a 24-bit bitmap.
    // The choice has to be made between reading the header and starting.
    const bool cmyk = info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK;
    info->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
    jpeg_start_decompress(info);
    // The output size is settled by jpeg_start_decompress() and already includes the reduction, so
    // the bitmap can't be sized earlier from image_width.
    const int32_t width = static_cast<int32_t>(info->output_width);
    const int32_t height = static_cast<int32_t>(info->output_height);
    if (!work->result.setFormatAndSize(pf24bit, width, height))
        return false;
    if (cmyk)
        work->row.resize(static_cast<size_t>(width) * 4);
    // jpeg_read_scanlines() advances output_scanline itself; that is what ends the loop.
    while (info->output_scanline < info->output_height) {
        const int32_t y = static_cast<int32_t>(info->output_scanline);
        uint8_t *out = work->result.scanLine(y);
        JSAMPROW target = cmyk ? work->row.data() : out;
        jpeg_read_scanlines(info, &target, 1);
        if (!cmyk)
            continue;
        // Photoshop writes CMYK inverted; others store the inks themselves.
        const bool inverted = info->saw_Adobe_marker;
        // From here on 255 means no ink, so each colour is its own value dimmed by k. Values c
        // 255, m 128, ye 0, k 255 give red 255, green 128, blue 0; a file storing inks holds the
        // same colour as 0, 127, 255, 0.
        for (int32_t x = 0; x < width; ++x) {
            int c = work->row[4 * x], m = work->row[4 * x + 1], ye = work->row[4 * x + 2],
                k = work->row[4 * x + 3];
            if (!inverted) {
                c = 255 - c, m = 255 - m, ye = 255 - ye, k = 255 - k;
            }
            // Yellow ink takes away blue, magenta green and cyan red, hence the crossed order when
            // writing blue first.
            out[3 * x] = static_cast<uint8_t>(ye * k / 255);
            out[3 * x + 1] = static_cast<uint8_t>(m * k / 255);
            out[3 * x + 2] = static_cast<uint8_t>(c * k / 255);
        }
    }
    // Allowed only once every row has been read. It reads on to the end of the file's picture
    // data, so an error can still jump out here and refuse the picture.
    jpeg_finish_decompress(info);
    return true;
}

// The encoder's counterpart of JpegDecodeWork, kept outside the setjmp() function for the same
// reason.
struct JpegEncodeWork {
    bool created = false;
    // Starts null so that libjpeg allocates the output itself with malloc(); EncodeJpeg() copies
    // the bytes and releases it with free().
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    std::vector<uint8_t> row;
};

bool encodeJpegInner(jpeg_compress_struct *info, JpegError *error, const Bitmap *bitmap,
                     int quality, JpegEncodeWork *work)
{
    if (setjmp(error->jump))
        return false;
    jpeg_create_compress(info);
    work->created = true;
    jpeg_mem_dest(info, &work->buffer, &work->size);
    info->image_width = static_cast<JDIMENSION>(bitmap->width());
    info->image_height = static_cast<JDIMENSION>(bitmap->height());
    // The input layout must be set before jpeg_set_defaults(), which derives the file's colour
    // space from it.
    info->input_components = 3;
    info->in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(info);
    // Comes after the defaults, which would otherwise put their own quality back. Values outside 1
    // to 100 are pulled to the nearer end.
    jpeg_set_quality(info, std::clamp(quality, 1, 100), TRUE);
    jpeg_start_compress(info, TRUE);
    const bool alpha = bitmap->pixelFormat() == pf32bit;
    if (alpha)
        work->row.resize(static_cast<size_t>(bitmap->width()) * 3);
    while (info->next_scanline < info->image_height) {
        const uint8_t *in = bitmap->scanLine(static_cast<int32_t>(info->next_scanline));
        // The encoder takes three bytes per pixel, so the fourth byte of each is left out; 24-bit
        // rows are passed on without a copy.
        if (alpha)
            for (int32_t x = 0; x < bitmap->width(); ++x)
                std::memcpy(&work->row[3 * x], in + 4 * x, 3);
        // The library's row type is not const, but compression only reads the row.
        JSAMPROW row = const_cast<JSAMPROW>(alpha ? work->row.data() : in);
        jpeg_write_scanlines(info, &row, 1);
    }
    // Writes out what is still buffered; only after this do buffer and size describe the finished
    // file.
    jpeg_finish_compress(info);
    return true;
}

// ---- GIF ----

struct GifSource {
    const uint8_t *data = nullptr;
    size_t size = 0;
    // Never passes size, so the subtraction in gifRead() can't wrap.
    size_t pos = 0;
};

// The read callback for giflib. Near the end it hands over fewer bytes than asked, or 0, which the
// library takes as a read error.
int gifRead(GifFileType *gif, GifByteType *out, int length)
{
    auto *source = static_cast<GifSource *>(gif->UserData);
    const size_t count =
        std::min(static_cast<size_t>(std::max(length, 0)), source->size - source->pos);
    std::memcpy(out, source->data + source->pos, count);
    source->pos += count;
    return static_cast<int>(count);
}

struct GifFrame {
    int32_t screenWidth = 0;
    int32_t screenHeight = 0;
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
    // -1 stands for no transparent colour; no pixel index can equal it.
    int transparent = -1;
    int background = 0;
    QList<QRgb> colors;
    // One byte per pixel, rows from top to bottom without padding, already put in order if the
    // file was interlaced.
    std::vector<uint8_t> indexes;
};

// LZW codes are at least one bit long, the n-th code of a table stands for at most n pixels and
// a table holds 4096 codes: the most pixels that dataSize bytes can give. The whole picture is
// held to it too: a screen far larger than anything the file draws is no picture.
bool gifDataCanHold(int64_t pixels, qsizetype dataSize)
{
    // Ten bytes are 80 codes and give at most 80 * 81 / 2 = 3240 pixels. Beyond 4096 codes each
    // further one adds 4096 pixels at most, so the bound then grows in a straight line.
    constexpr int64_t kTableCodes = 4096;
    const int64_t codes = int64_t(dataSize) * 8;
    const int64_t most = codes <= kTableCodes ? codes * (codes + 1) / 2
                                              : kTableCodes * (kTableCodes + 1) / 2 +
                                                    (codes - kTableCodes) * kTableCodes;
    return pixels <= most;
}

// Reads records up to the first image only: frames after it are never decoded.
bool readFirstGifFrame(GifFileType *gif, qsizetype dataSize, GifFrame &frame)
{
    frame.screenWidth = gif->SWidth;
    frame.screenHeight = gif->SHeight;
    frame.background = gif->SBackGroundColor;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR)
            return false;
        // The end of the file came before any image, so there is nothing to show.
        if (type == TERMINATE_RECORD_TYPE)
            return false;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType *block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR)
                return false;
            // block[0] is the length of the data after it. The lowest bit of block[1] says whether
            // block[4] names a transparent colour; a later block without that bit takes back an
            // earlier one.
            if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4)
                frame.transparent = (block[1] & 1) ? block[4] : -1;
            // The extension has to be read to its last block, where giflib sets block to null.
            // Otherwise the next record type would be read from the middle of its data.
            while (block != nullptr)
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR)
                    return false;
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE)
            continue;
        if (DGifGetImageDesc(gif) == GIF_ERROR)
            return false;
        const GifImageDesc &desc = gif->Image;
        frame.left = desc.Left;
        frame.top = desc.Top;
        frame.width = desc.Width;
        frame.height = desc.Height;
        // Checked before the index buffer is reserved, because the frame states its own size apart
        // from the screen's.
        if (!PictureSizeAllowed(frame.width, frame.height) ||
            !gifDataCanHold(int64_t(frame.width) * frame.height, dataSize))
            return false;
        // The frame's own palette goes before the one shared by the whole file.
        const ColorMapObject *map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
        if (map == nullptr)
            return false;
        for (int i = 0; i < map->ColorCount && i < 256; ++i)
            frame.colors.append(
                qRgb(map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue));
        frame.indexes.assign(static_cast<size_t>(frame.width) * frame.height, 0);
        std::vector<int32_t> order;
        // Interlaced rows arrive in four passes. With a height of 10 the order is 0, 8, then 4,
        // then 2, 6, then 1, 3, 5, 7, 9.
        if (desc.Interlace) {
            const int32_t starts[] = {0, 4, 2, 1};
            const int32_t steps[] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (int32_t y = starts[pass]; y < frame.height; y += steps[pass])
                    order.push_back(y);
        } else {
            for (int32_t y = 0; y < frame.height; ++y)
                order.push_back(y);
        }
        // Each row is written to its final place. One that can't be read refuses the whole frame
        // rather than leaving the rest at index 0.
        for (int32_t y : order)
            if (DGifGetLine(gif, frame.indexes.data() + static_cast<size_t>(y) * frame.width,
                            frame.width) == GIF_ERROR)
                return false;
        return true;
    }
}

// ---- BMP ----

uint16_t le16(const uint8_t *p)
{
    // Built byte by byte, so neither the machine's byte order nor the alignment of p matters. The
    // caller has checked that the bytes exist.
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t le32(const uint8_t *p)
{
    // Each byte is widened to unsigned before its shift; as an int, a high byte of 128 or more
    // would run into the sign bit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Takes one colour out of a pixel value and stretches it to 0..255. Mask 0x03E0 gives shift 5 and
// max 31, so a stored 16 becomes 16 * 255 / 31 = 131.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    uint32_t max = 0;

    explicit Channel(uint32_t m = 0) : mask(m)
    {
        // A zero mask has no set bit at which the loop below could stop. Its max stays 0, and
        // read() then answers 0.
        if (mask == 0)
            return;
        while (((mask >> shift) & 1) == 0)
            ++shift;
        max = mask >> shift;
    }
    uint8_t read(uint32_t value) const
    {
        if (max == 0)
            return 0;
        return static_cast<uint8_t>(((value & mask) >> shift) * 255 / max);
    }
};

// Returns false in every case so that DecodeBmp() can report and leave in one statement; error may
// be null.
bool fail(QString *error, const char *text)
{
    if (error != nullptr)
        *error = QStringLiteral("BMP: %1").arg(QLatin1String(text));
    return false;
}

} // namespace

QSize PictureHeaderSize(const QByteArray &data)
{
    // Declared before the reader, which works on it by pointer, so that it is destroyed after it.
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return reader.size();
}

uint8_t DetectImageType(const QByteArray &data)
{
    // Also keeps the comparisons below within the data; the PNG signature needs all 8 bytes.
    if (data.size() < 8)
        return itNone;
    static const char png[] = "\x89PNG\r\n\x1a\n";
    if (std::memcmp(data.constData(), png, 8) == 0)
        return itPng;
    // The casts matter where char is signed: a byte 0xFF would read as -1 and never match.
    if (static_cast<uint8_t>(data[0]) == 0xFF && static_cast<uint8_t>(data[1]) == 0xD8)
        return itJpeg;
    // The four letters cover both GIF versions, 87a and 89a.
    if (data.startsWith("GIF8"))
        return itGif;
    if (data.startsWith("BM"))
        return itBmp;
    return itNone;
}

bool DecodeJpeg(const QByteArray &data, Bitmap &bitmap, QString *error, int32_t minSide)
{
    jpeg_decompress_struct info{};
    JpegError failure;
    // jpeg_std_error() fills in every handler, so our own are set after it. The err pointer has to
    // stand before the struct is created, as creating it may already fail.
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = jpegFail;
    failure.manager.emit_message = jpegMessage;
    JpegDecodeWork work;
    work.minSide = minSide;
    const bool ok = decodeJpegInner(&info, &failure, &data, &work);
    // The one place of release for success and failure alike, reached by normal return so that the
    // destructors of work run.
    if (work.created)
        jpeg_destroy_decompress(&info);
    if (!ok) {
        // The message may be empty, for instance when the bitmap could not be reserved.
        if (error != nullptr)
            *error = QStringLiteral("JPEG: %1").arg(QString::fromLatin1(failure.message));
        return false;
    }
    bitmap = std::move(work.result);
    return true;
}

QByteArray EncodeJpeg(const Bitmap &bitmap, int quality)
{
    // Palette bitmaps and other formats are not converted, only refused with an empty result.
    if (bitmap.empty() || (bitmap.pixelFormat() != pf24bit && bitmap.pixelFormat() != pf32bit))
        return QByteArray();
    jpeg_compress_struct info{};
    JpegError failure;
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = jpegFail;
    JpegEncodeWork work;
    const bool ok = encodeJpegInner(&info, &failure, &bitmap, quality, &work);
    if (work.created)
        jpeg_destroy_compress(&info);
    QByteArray result;
    if (ok && work.buffer != nullptr)
        result = QByteArray(reinterpret_cast<const char *>(work.buffer),
                            static_cast<qsizetype>(work.size));
    std::free(work.buffer);
    return result;
}

bool GifToBitmap(const QByteArray &data, Bitmap &bitmap)
{
    // giflib keeps a pointer to this source and reads through it until the file is closed, so both
    // it and data must last that long.
    GifSource source{reinterpret_cast<const uint8_t *>(data.constData()),
                     static_cast<size_t>(data.size()), 0};
    int status = 0;
    GifFileType *gif = DGifOpen(&source, gifRead, &status);
    if (gif == nullptr)
        return false;
    GifFrame frame;
    const bool read = readFirstGifFrame(gif, data.size(), frame);
    // Closed before the result is looked at, so that a failed read releases it too. The frame
    // holds its own copies of palette and indexes.
    DGifCloseFile(gif, &status);
    if (!read)
        return false;

    // Some writers leave the screen size 0; the frame then gives it.
    const int32_t width = frame.screenWidth > 0 ? frame.screenWidth : frame.left + frame.width;
    const int32_t height = frame.screenHeight > 0 ? frame.screenHeight : frame.top + frame.height;
    // The frame passed this test on its own; the screen around it can be far larger and is what
    // gets reserved now.
    if (!PictureSizeAllowed(width, height) || !gifDataCanHold(int64_t(width) * height, data.size()))
        return false;

    Bitmap result;
    const bool keyed = frame.transparent >= 0;
    // The keyed path writes only the opaque pixels, so it counts on the new bitmap starting out as
    // zeros.
    if (!result.setFormatAndSize(keyed ? pf32bit : pf8bit, width, height))
        return false;
    QList<QRgb> colors = frame.colors;
    // A pixel byte may name a colour beyond a short palette; filling up to 256 with black gives
    // every index an entry.
    colors.resize(256, qRgb(0, 0, 0));
    if (!keyed) {
        result.setColorTable(colors);
        // Pixels the frame doesn't cover show the background colour of the file.
        const uint8_t fill = static_cast<uint8_t>(std::clamp(frame.background, 0, 255));
        for (int32_t y = 0; y < height; ++y)
            std::memset(result.scanLine(y), fill, static_cast<size_t>(width));
    }
    // A frame may stick out of the screen. With a screen 100 wide and a frame of width 20 at left
    // 90, x runs from 90 to 99 and reads the frame's columns 0 to 9.
    const QRect area = QRect(frame.left, frame.top, frame.width, frame.height)
                           .intersected(QRect(0, 0, width, height));
    for (int32_t y = area.top(); y <= area.bottom() && !area.isEmpty(); ++y) {
        const uint8_t *indexes =
            frame.indexes.data() + static_cast<size_t>(y - frame.top) * frame.width;
        uint8_t *out = result.scanLine(y);
        for (int32_t x = area.left(); x <= area.right(); ++x) {
            const uint8_t index = indexes[x - frame.left];
            if (!keyed) {
                out[x] = index;
                continue;
            }
            if (index == frame.transparent)
                continue; // stays 0,0,0,0
            const QRgb c = colors[index];
            uint8_t *p = out + 4 * x;
            p[0] = static_cast<uint8_t>(qBlue(c));
            p[1] = static_cast<uint8_t>(qGreen(c));
            p[2] = static_cast<uint8_t>(qRed(c));
            p[3] = 255;
        }
    }
    bitmap = std::move(result);
    return true;
}

bool DecodeBmp(const QByteArray &data, Bitmap &bitmap, QString *error)
{
    const auto *bytes = reinterpret_cast<const uint8_t *>(data.constData());
    const size_t size = static_cast<size_t>(data.size());
    // 14 bytes of file header and the smallest information header, 12 bytes. This also keeps size
    // - 14 below from wrapping.
    if (size < 14 + 12 || bytes[0] != 'B' || bytes[1] != 'M')
        return fail(error, "not a bitmap file");
    const uint32_t pixelOffset = le32(bytes + 10);
    const uint32_t headerSize = le32(bytes + 14);
    // Holds the whole stated header within the data, so the fixed offsets read below need no
    // checks of their own.
    if (headerSize < 12 || headerSize > size - 14)
        return fail(error, "bad header");

    // 64 bits wide so that the lowest 32-bit height can still be negated.
    int64_t width = 0;
    int64_t height = 0;
    uint16_t bits = 0;
    uint32_t compression = 0;
    uint32_t colorsUsed = 0;
    size_t paletteEntrySize = 4;
    uint32_t masks[4] = {0, 0, 0, 0};
    bool hasMasks = false;
    size_t paletteOffset = 14 + headerSize;
    // The oldest header form has unsigned 16-bit sizes, no compression field and palette entries
    // without a fourth byte.
    if (headerSize == 12) {
        width = le16(bytes + 18);
        height = le16(bytes + 20);
        bits = le16(bytes + 24);
        paletteEntrySize = 3;
    } else if (headerSize >= 40) {
        width = static_cast<int32_t>(le32(bytes + 18));
        height = static_cast<int32_t>(le32(bytes + 22));
        bits = le16(bytes + 28);
        compression = le32(bytes + 30);
        colorsUsed = le32(bytes + 46);
        // Both values mean that masks tell where the colours lie. Value 6 always brings an alpha
        // mask, value 3 only when the header is long enough to hold one.
        if (compression == 3 || compression == 6) {
            const size_t maskCount = compression == 6 || headerSize >= 56 ? 4 : 3;
            // Offset 54 serves both layouts: directly after a 40-byte header, or inside a longer
            // one. In the first case the masks lie outside the checked header, hence the test
            // below.
            const size_t at = 14 + 40;
            if (headerSize == 40)
                paletteOffset += maskCount * 4;
            if (at + maskCount * 4 > size)
                return fail(error, "bad bit fields");
            for (size_t i = 0; i < maskCount; ++i)
                masks[i] = le32(bytes + at + 4 * i);
            hasMasks = true;
        } else if (compression != 0) {
            return fail(error, "compressed bitmaps are not supported");
        }
        if (compression != 0 && bits != 16 && bits != 32)
            return fail(error, "bit fields need 16 or 32 bits");
    } else {
        return fail(error, "bad header");
    }

    // A negative height marks rows stored from top to bottom.
    const bool topDown = height < 0;
    height = topDown ? -height : height;
    if (!PictureSizeAllowed(width, height))
        return fail(error, "the picture is too large or empty");
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return fail(error, "unsupported bit count");

    // Rows are padded to whole groups of 4 bytes. Five pixels of 24 bits are 120 bits, and (120 +
    // 31) / 32 * 4 gives 16 bytes.
    const uint64_t rowSize = ((static_cast<uint64_t>(width) * bits + 31) / 32) * 4;
    // The offset is compared first, so the subtraction can't wrap. Passing this test is what lets
    // the pixel loop read without further checks.
    if (pixelOffset > size || rowSize * static_cast<uint64_t>(height) > size - pixelOffset)
        return fail(error, "the file ends too early");

    Bitmap result;
    // 16-bit pixels are widened to 24 bits, which drops any alpha they carry.
    TPixelFormat format = bits <= 8 ? pf8bit : (bits == 32 ? pf32bit : pf24bit);
    if (!result.setFormatAndSize(format, static_cast<int32_t>(width), static_cast<int32_t>(height)))
        return fail(error, "out of memory");

    if (bits <= 8) {
        const size_t maxColors = size_t{1} << bits;
        // A count of 0 means the full palette, 16 colours at 4 bits. A larger count than the
        // pixels can name is cut to that number.
        const size_t count = colorsUsed != 0 ? std::min<size_t>(colorsUsed, maxColors) : maxColors;
        if (paletteOffset + count * paletteEntrySize > size)
            return fail(error, "bad palette");
        QList<QRgb> colors;
        for (size_t i = 0; i < count; ++i) {
            const uint8_t *entry = bytes + paletteOffset + i * paletteEntrySize;
            // Entries are stored blue first, while qRgb() takes red first.
            colors.append(qRgb(entry[2], entry[1], entry[0]));
        }
        colors.resize(256, qRgb(0, 0, 0));
        result.setColorTable(colors);
    }

    // Files without masks use the fixed layouts: five bits per colour at 16 bits, and a byte per
    // colour at 32. The top byte is read as alpha on trial, to be judged after the loop.
    if (!hasMasks) {
        if (bits == 16) {
            masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
        } else if (bits == 32) {
            masks[0] = 0x00FF0000, masks[1] = 0x0000FF00, masks[2] = 0x000000FF;
            masks[3] = 0xFF000000;
        }
    }
    const Channel red(masks[0]), green(masks[1]), blue(masks[2]), alpha(masks[3]);
    bool anyAlpha = false;
    for (int64_t row = 0; row < height; ++row) {
        const uint8_t *in = bytes + pixelOffset + rowSize * row;
        // Bottom-up files begin with the lowest row, so file row 0 goes to line height - 1.
        uint8_t *out = result.scanLine(static_cast<int32_t>(topDown ? row : height - 1 - row));
        for (int64_t x = 0; x < width; ++x) {
            switch (bits) {
            case 1:
            case 4:
            case 8: {
                const int perByte = 8 / bits;
                // The leftmost pixel sits in the highest bits. At 4 bits, x = 5 reads byte 2 with
                // shift 8 - 4 - 4 = 0, its lower half.
                const int shift = 8 - bits - static_cast<int>(x % perByte) * bits;
                out[x] = static_cast<uint8_t>((in[x / perByte] >> shift) & ((1 << bits) - 1));
                break;
            }
            case 16: {
                const uint32_t v = le16(in + 2 * x);
                out[3 * x] = blue.read(v);
                out[3 * x + 1] = green.read(v);
                out[3 * x + 2] = red.read(v);
                break;
            }
            case 24:
                // The file's byte order already is that of the bitmap, so the pixel is copied as
                // it stands.
                std::memcpy(out + 3 * x, in + 3 * x, 3);
                break;
            case 32: {
                const uint32_t v = le32(in + 4 * x);
                out[4 * x] = blue.read(v);
                out[4 * x + 1] = green.read(v);
                out[4 * x + 2] = red.read(v);
                out[4 * x + 3] = alpha.read(v);
                // With only three masks given, alpha reads 0 throughout and this stays false.
                anyAlpha = anyAlpha || out[4 * x + 3] != 0;
                break;
            }
            }
        }
    }
    // Most 32-bit files leave the fourth byte 0 meaning "unused"; others carry straight alpha.
    if (bits == 32) {
        // A single nonzero alpha makes the whole channel count. Colours are then scaled by their
        // own alpha through the table, while the alpha byte stays as read.
        if (anyAlpha) {
            for (int32_t y = 0; y < result.height(); ++y) {
                uint8_t *p = result.scanLine(y);
                for (int32_t x = 0; x < result.width(); ++x, p += 4) {
                    const auto &scale = AlphaTable[p[3]];
                    p[0] = scale[p[0]], p[1] = scale[p[1]], p[2] = scale[p[2]];
                }
            }
        } else {
            // Without this a picture whose alpha is 0 everywhere would come out fully transparent.
            SetBitmapAlpha(result, 255);
        }
    }
    bitmap = std::move(result);
    return true;
}

bool LoadImageStream(const QByteArray &data, Bitmap &bitmap)
{
    if (data.isEmpty())
        return false;
    switch (DetectImageType(data)) {
    case itBmp:
        return DecodeBmp(data, bitmap);
    case itJpeg:
        return DecodeJpeg(data, bitmap);
    case itPng: {
        PngImage png;
        if (!png.load(data))
            return false;
        // Grey and palette pictures have to be widened before toBitmap(), so that their
        // transparency ends up in a 32-bit bitmap.
        if (png.transparencyMode() != ptmNone &&
            (png.colorType() == COLOR_GRAYSCALE || png.colorType() == COLOR_PALETTE))
            PngToRgba(png);
        return png.toBitmap(bitmap);
    }
    case itGif:
        return GifToBitmap(data, bitmap);
    default:
        return false;
    }
}
