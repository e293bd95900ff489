/*
 * Reads and writes PNG data in memory through libpng and converts pictures to and from bitmaps. A
 * picture is kept as rows of samples, with colour as blue, green, red, plus a separate plane of
 * straight alpha for the types that have one; 32-bit bitmaps hold premultiplied colour, so the
 * conversions scale it one way and back. Loading decodes into a temporary structure, splits that
 * into planes and replaces the picture only at the end; saving joins the planes again row by row.
 * A libpng error jumps back to the start of the decoding or encoding function, so the buffers in
 * use belong to its caller and are still destroyed normally.
 */
#include "platform/png_image.h"

#include "platform/pixel_ops.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace
{

constexpr int64_t kMaxDeflateRatio = 1032;

struct ReadSource {
    const uint8_t *data = nullptr;
    size_t size = 0;
    size_t pos = 0;
};

// Lives in the caller of the libpng work, so the text is still there after the jump. Longer
// messages are cut to 199 characters.
struct ErrorState {
    char message[200] = {};
};

// libpng requires that an error handler never returns. The jump lands at the setjmp in decodePng
// or encodePng, which then returns false.
void onError(png_structp png, png_const_charp message)
{
    auto *state = static_cast<ErrorState *>(png_get_error_ptr(png));
    if (state != nullptr)
        std::snprintf(state->message, sizeof state->message, "%s", message);
    png_longjmp(png, 1);
}

// Warnings are dropped, so a picture that libpng can still read loads without libpng's default
// message on stderr.
void onWarning(png_structp, png_const_charp) {}

void readData(png_structp png, png_bytep out, size_t length)
{
    auto *source = static_cast<ReadSource *>(png_get_io_ptr(png));
    // Comparing with what is left, rather than adding length to pos, cannot overflow, as pos never
    // passes size. png_error does not return, so the copy is not reached on a short file.
    if (length > source->size - source->pos)
        png_error(png, "the file ends too early");
    std::memcpy(out, source->data + source->pos, length);
    source->pos += length;
}

void writeData(png_structp png, png_bytep data, size_t length)
{
    auto *out = static_cast<QByteArray *>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char *>(data), static_cast<qsizetype>(length));
}

// The bytes are already in the array, so there is nothing to flush. Passing null instead would
// make libpng use its default, which treats the io pointer as a stdio file.
void flushData(png_structp) {}

// What libpng hands over, before it is split into our planes.
struct Decoded {
    uint32_t width = 0;
    uint32_t height = 0;
    int bitDepth = 0;
    int colorType = 0;
    size_t rowBytes = 0;
    std::vector<uint8_t> pixels;
    // These point into pixels, so they hold only while that vector is not resized.
    std::vector<png_bytep> rowPointers;
    QList<QRgb> palette;
    std::vector<uint8_t> paletteAlpha;
    // -1 means that there is no transparent colour; 0 cannot serve, being a valid grey level and a
    // valid black.
    int transparentGrey = -1;
    int transparentRgb = -1;
};

// Brings a transparent sample to the depth of the decoded pixels. For 16-bit files it keeps the
// high byte, 0x1234 becoming 0x12, just as png_set_strip_16 does with the pixels, so the two can
// still be compared.
uint8_t narrow16(int value, int originalDepth)
{
    return static_cast<uint8_t>(originalDepth == 16 ? value >> 8 : value);
}

// Only plain data and the pointer to `out` live across the jump.
bool decodePng(png_structp png, png_infop info, ReadSource *source, Decoded *out)
{
    // setjmp returns 0 on the first pass and 1 when onError jumps here. It has to sit in this
    // function, because jumping into a function that has already returned is undefined.
    if (setjmp(png_jmpbuf(png)))
        return false;
    // Set before the header is read, so that libpng itself refuses larger sides while parsing it.
    png_set_user_limits(png, kMaxPictureSide, kMaxPictureSide);
    png_set_read_fn(png, source, readData);
    png_read_info(png, info);

    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int depth = 0;
    int colorType = 0;
    int interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colorType, &interlace, nullptr, nullptr);
    if (!PictureSizeAllowed(width, height))
        png_error(png, "the picture is too large");
    // Deflate never expands more than 1032 to 1, so the file's own bytes bound the rows it can
    // hold (each with its filter byte).
    const uint64_t fileRowBytes =
        (uint64_t(width) * depth * png_get_channels(png, info) + 7) / 8 + 1;
    // This comes before any pixel buffer is allocated, so a few bytes that claim a huge picture
    // cannot claim its memory too. A row of 100 RGB pixels at depth 8 counts as 300 bytes plus the
    // filter byte, 301.
    if (!DataCanHold(int64_t(fileRowBytes * height), int64_t(source->size), kMaxDeflateRatio))
        png_error(png, "the picture is larger than its data can hold");

    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        png_colorp entries = nullptr;
        int count = 0;
        if (png_get_PLTE(png, info, &entries, &count) != 0)
            for (int i = 0; i < count; ++i)
                out->palette.append(qRgb(entries[i].red, entries[i].green, entries[i].blue));
    }
    png_bytep transAlpha = nullptr;
    int transCount = 0;
    png_color_16p transColor = nullptr;
    // One chunk serves three purposes: a list of alphas for a palette, one grey level, or one RGB
    // colour. The key values are in file order and at file depth, hence the narrowing.
    if (png_get_tRNS(png, info, &transAlpha, &transCount, &transColor) != 0) {
        if (colorType == PNG_COLOR_TYPE_PALETTE && transAlpha != nullptr)
            out->paletteAlpha.assign(transAlpha, transAlpha + transCount);
        else if (colorType == PNG_COLOR_TYPE_GRAY && transColor != nullptr)
            out->transparentGrey = narrow16(transColor->gray, depth);
        else if (colorType == PNG_COLOR_TYPE_RGB && transColor != nullptr)
            out->transparentRgb =
                RGBColor(narrow16(transColor->red, depth), narrow16(transColor->green, depth),
                         narrow16(transColor->blue, depth));
    }

    // The transformations have to be requested before png_read_update_info, which works them into
    // the row layout.
    if (depth == 16)
        png_set_strip_16(png);
    // Gives the byte order of 24-bit bitmaps, so toBitmap can copy RGB rows whole. Palette entries
    // are not affected; they were read as separate red, green and blue.
    if (colorType == PNG_COLOR_TYPE_RGB || colorType == PNG_COLOR_TYPE_RGB_ALPHA)
        png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    out->width = width;
    out->height = height;
    // Depth and row size are asked for after the update, because they describe the transformed
    // rows: ten RGB pixels of 16-bit depth fill 60 bytes in the file but 30 here.
    out->bitDepth = png_get_bit_depth(png, info);
    out->colorType = colorType;
    out->rowBytes = png_get_rowbytes(png, info);
    out->pixels.resize(out->rowBytes * height);
    out->rowPointers.resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
        out->rowPointers[y] = out->pixels.data() + y * out->rowBytes;
    png_read_image(png, out->rowPointers.data());
    // Reads on to the closing chunk, so data that breaks off after the last pixel row still counts
    // as a failure.
    png_read_end(png, nullptr);
    return true;
}

// Working memory for encodePng, owned by save so that an error jump does not skip its destructors.
// The row is reused: after the first one, resize finds it at the right length.
struct Encoding {
    std::vector<uint8_t> row;
    std::vector<png_color> palette;
};

bool encodePng(png_structp png, png_infop info, const PngImage *image, QByteArray *out,
               Encoding *work)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, out, writeData, flushData);
    const int colorType = image->colorType();
    png_set_IHDR(png, info, static_cast<png_uint_32>(image->width()),
                 static_cast<png_uint_32>(image->height()), image->bitDepth(), colorType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Palette and transparency must be set before png_write_info, which writes the chunks that
    // come ahead of the pixels.
    if (colorType == COLOR_PALETTE) {
        for (QRgb c : image->palette())
            work->palette.push_back(png_color{static_cast<png_byte>(qRed(c)),
                                              static_cast<png_byte>(qGreen(c)),
                                              static_cast<png_byte>(qBlue(c))});
        png_set_PLTE(png, info, work->palette.data(), static_cast<int>(work->palette.size()));
        if (!image->paletteAlpha().empty())
            png_set_tRNS(png, info, image->paletteAlpha().data(),
                         static_cast<int>(image->paletteAlpha().size()), nullptr);
    } else if (colorType == COLOR_GRAYSCALE && image->transparentGrey()) {
        png_color_16 key{};
        // The key is a raw sample at the picture's own depth, 0 to 15 for 4 bits, and not a grey
        // scaled to 255.
        key.gray = *image->transparentGrey();
        png_set_tRNS(png, info, nullptr, 0, &key);
    } else if (colorType == COLOR_RGB && image->transparentRgb()) {
        png_color_16 key{};
        key.red = ColorRed(*image->transparentRgb());
        key.green = ColorGreen(*image->transparentRgb());
        key.blue = ColorBlue(*image->transparentRgb());
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    png_write_info(png, info);
    // The counterpart of the swap on reading: the planes hold blue first, while the file wants red
    // first.
    if (colorType == COLOR_RGB || colorType == COLOR_RGBALPHA)
        png_set_bgr(png);

    const int32_t width = image->width();
    for (int32_t y = 0; y < image->height(); ++y) {
        const uint8_t *samples = image->scanline(y);
        const uint8_t *alpha = image->alphaScanline(y);
        if (colorType == COLOR_RGBALPHA) {
            work->row.resize(static_cast<size_t>(width) * 4);
            for (int32_t x = 0; x < width; ++x) {
                std::memcpy(&work->row[4 * x], samples + 3 * x, 3);
                work->row[4 * x + 3] = alpha[x];
            }
            png_write_row(png, work->row.data());
        } else if (colorType == COLOR_GRAYSCALEALPHA) {
            work->row.resize(static_cast<size_t>(width) * 2);
            for (int32_t x = 0; x < width; ++x) {
                work->row[2 * x] = samples[x];
                work->row[2 * x + 1] = alpha[x];
            }
            png_write_row(png, work->row.data());
        } else {
            // The other types are already stored as the file lays them out, low depths packed
            // several samples to a byte, so the row goes out directly.
            png_write_row(png, samples);
        }
    }
    png_write_end(png, nullptr);
    return true;
}

bool hasAlphaPlane(TPngColorType type)
{
    return type == COLOR_GRAYSCALEALPHA || type == COLOR_RGBALPHA;
}

// The leftmost pixel sits in the highest bits. At depth 2, x = 5 is in byte 1 with shift 8 - 2 - 2
// = 4 and mask 3; at depth 8 the shift is 0 and the whole byte comes back.
uint8_t sampleAt(const uint8_t *row, int32_t x, int depth)
{
    const int perByte = 8 / depth;
    const int shift = 8 - depth - (x % perByte) * depth;
    return static_cast<uint8_t>((row[x / perByte] >> shift) & ((1 << depth) - 1));
}

uint8_t unpremultiplied(uint8_t colour, uint8_t alpha)
{
    if (alpha == 0)
        return 0;
    // Half the alpha is added to round to nearest: colour 50 at alpha 128 gives 12814 / 128 = 100.
    // A colour byte above its alpha would give more than 255, so the result is capped.
    return static_cast<uint8_t>(std::min(255, (colour * 255 + alpha / 2) / alpha));
}

} // namespace

// Checks and allocates everything before it touches a member, so a refusal leaves the picture as
// it was. Success discards the old pixels, palette and transparency, so callers fill those in
// afterwards.
bool PngImage::reset(TPngColorType colorType, int bitDepth, int32_t width, int32_t height)
{
    // Depths below 8 are accepted only for grey and palette pictures. Depth 16 is not accepted at
    // all, which is why decodePng strips it first.
    const bool validDepth =
        bitDepth == 8 || ((colorType == COLOR_GRAYSCALE || colorType == COLOR_PALETTE) &&
                          (bitDepth == 1 || bitDepth == 2 || bitDepth == 4));
    if (!validDepth || !PictureSizeAllowed(width, height))
        return false;
    size_t rowBytes = 0;
    switch (colorType) {
    case COLOR_GRAYSCALE:
    case COLOR_PALETTE:
        // Packed rows are rounded up to whole bytes: 10 pixels at depth 1 take 2 bytes.
        rowBytes = (static_cast<size_t>(width) * bitDepth + 7) / 8;
        break;
    case COLOR_GRAYSCALEALPHA:
        rowBytes = static_cast<size_t>(width);
        break;
    case COLOR_RGB:
    case COLOR_RGBALPHA:
        rowBytes = static_cast<size_t>(width) * 3;
        break;
    default:
        return false;
    }
    std::vector<uint8_t> rows(rowBytes * height);
    std::vector<uint8_t> alpha(hasAlphaPlane(colorType) ? static_cast<size_t>(width) * height : 0);
    width_ = width;
    height_ = height;
    colorType_ = colorType;
    bitDepth_ = bitDepth;
    rowBytes_ = rowBytes;
    rows_.swap(rows);
    alpha_.swap(alpha);
    palette_.clear();
    paletteAlpha_.clear();
    transparentGrey_.reset();
    transparentRgb_.reset();
    return true;
}

// The fresh vectors are zero-filled, so a picture with an alpha plane starts fully transparent.
bool PngImage::createBlank(TPngColorType colorType, int bitDepth, int32_t width, int32_t height)
{
    return reset(colorType, bitDepth, width, height);
}

uint8_t *PngImage::alphaScanline(int32_t y)
{
    // Null when the type has no alpha plane, so callers look at the colour type before using the
    // pointer. The row number is not checked.
    return alpha_.empty() ? nullptr : alpha_.data() + static_cast<size_t>(y) * width_;
}

const uint8_t *PngImage::alphaScanline(int32_t y) const
{
    return alpha_.empty() ? nullptr : alpha_.data() + static_cast<size_t>(y) * width_;
}

bool PngImage::load(const QByteArray &data, QString *error)
{
    ReadSource source{reinterpret_cast<const uint8_t *>(data.constData()),
                      static_cast<size_t>(data.size()), 0};
    ErrorState state;
    Decoded decoded;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, onError, onWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    bool ok = info != nullptr && decodePng(png, info, &source, &decoded);
    // Reached after success and failure alike, and harmless if creation failed and the pointers
    // are null.
    png_destroy_read_struct(&png, &info, nullptr);
    if (!ok) {
        if (error != nullptr)
            *error = QStringLiteral("PNG: %1").arg(QString::fromLatin1(state.message));
        return false;
    }

    PngImage image;
    // The cast relies on the enum having libpng's colour type numbers; encodePng passes them back
    // in the same way. reset refuses other values.
    const auto type = static_cast<TPngColorType>(decoded.colorType);
    if (!image.reset(type, decoded.bitDepth, static_cast<int32_t>(decoded.width),
                     static_cast<int32_t>(decoded.height))) {
        if (error != nullptr)
            *error = QStringLiteral("PNG: unsupported picture");
        return false;
    }
    for (uint32_t y = 0; y < decoded.height; ++y) {
        const uint8_t *src = decoded.rowPointers[y];
        uint8_t *samples = image.scanline(static_cast<int32_t>(y));
        uint8_t *alpha = image.alphaScanline(static_cast<int32_t>(y));
        if (type == COLOR_RGBALPHA) {
            for (uint32_t x = 0; x < decoded.width; ++x) {
                std::memcpy(samples + 3 * x, src + 4 * x, 3);
                alpha[x] = src[4 * x + 3];
            }
        } else if (type == COLOR_GRAYSCALEALPHA) {
            for (uint32_t x = 0; x < decoded.width; ++x) {
                samples[x] = src[2 * x];
                alpha[x] = src[2 * x + 1];
            }
        } else {
            // No alpha to split off here, and reset computes the same row size as libpng for these
            // types, so the row is copied as it is, packed bits included.
            std::memcpy(samples, src, image.rowBytes_);
        }
    }
    // These have to follow reset, which clears them.
    image.palette_ = decoded.palette;
    image.paletteAlpha_ = decoded.paletteAlpha;
    if (decoded.transparentGrey >= 0)
        image.transparentGrey_ = static_cast<uint8_t>(decoded.transparentGrey);
    if (decoded.transparentRgb >= 0)
        image.transparentRgb_ = decoded.transparentRgb;
    *this = std::move(image);
    return true;
}

QByteArray PngImage::save() const
{
    if (empty())
        return QByteArray();
    QByteArray out;
    ErrorState state;
    Encoding work;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, onError, onWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    const bool ok = info != nullptr && encodePng(png, info, this, &out, &work);
    png_destroy_write_struct(&png, &info);
    // After an error the array may already hold part of a file, so it is dropped and the caller
    // gets an empty one.
    return ok ? out : QByteArray();
}

TPngTransparencyMode PngImage::transparencyMode() const
{
    if (hasAlphaPlane(colorType_))
        return ptmPartial;
    // The list's presence is enough: a palette whose alphas are all 255 also counts as partial.
    if (colorType_ == COLOR_PALETTE && !paletteAlpha_.empty())
        return ptmPartial;
    if ((colorType_ == COLOR_GRAYSCALE && transparentGrey_) ||
        (colorType_ == COLOR_RGB && transparentRgb_))
        return ptmBit;
    return ptmNone;
}

TColor PngImage::transparentColor() const
{
    if (colorType_ == COLOR_RGB && transparentRgb_)
        return *transparentRgb_;
    if (colorType_ == COLOR_GRAYSCALE && transparentGrey_) {
        // Scales the raw sample to 0..255: level 5 at depth 4 becomes 5 × 255 / 15 = 85.
        const uint8_t v = static_cast<uint8_t>(*transparentGrey_ * 255 / ((1 << bitDepth_) - 1));
        return RGBColor(v, v, v);
    }
    // Black can also be a real key, so only transparencyMode tells whether there is one.
    return clBlack;
}

// The samples stay in place and only the plane is added. It works on 8-bit RGB and grey; palette
// pictures and packed greys are refused, and PngToRgba handles those.
bool PngImage::addAlphaChannel()
{
    if (hasAlphaPlane(colorType_))
        return true;
    if (bitDepth_ != 8 || (colorType_ != COLOR_RGB && colorType_ != COLOR_GRAYSCALE))
        return false;
    // Everything starts opaque, then pixels that match the key are cut to 0. The plane must be
    // filled first, as alphaScanline returns null while it is empty.
    alpha_.assign(static_cast<size_t>(width_) * height_, 255);
    for (int32_t y = 0; y < height_; ++y) {
        const uint8_t *samples = scanline(y);
        uint8_t *alpha = alphaScanline(y);
        for (int32_t x = 0; x < width_; ++x) {
            if (colorType_ == COLOR_RGB && transparentRgb_ &&
                RGBColor(samples[3 * x + 2], samples[3 * x + 1], samples[3 * x]) ==
                    *transparentRgb_)
                alpha[x] = 0;
            if (colorType_ == COLOR_GRAYSCALE && transparentGrey_ &&
                samples[x] == *transparentGrey_)
                alpha[x] = 0;
        }
    }
    // Changed only after the loop, which tests the old type. The keys are then dropped, since the
    // plane now carries their effect.
    colorType_ = colorType_ == COLOR_RGB ? COLOR_RGBALPHA : COLOR_GRAYSCALEALPHA;
    transparentGrey_.reset();
    transparentRgb_.reset();
    return true;
}

// Picks the smallest form that fits: 24-bit for RGB, 8-bit with a colour table for opaque palette
// and grey, and premultiplied 32-bit for the rest. The target is replaced only once the result is
// complete.
bool PngImage::toBitmap(Bitmap &bitmap) const
{
    if (empty())
        return false;
    Bitmap result;
    const bool indexed = colorType_ == COLOR_PALETTE || colorType_ == COLOR_GRAYSCALE;
    // A transparent colour is not carried into the 24-bit form; addAlphaChannel beforehand turns
    // it into alpha and so leads to the 32-bit branch.
    if (colorType_ == COLOR_RGB) {
        if (!result.setFormatAndSize(pf24bit, width_, height_))
            return false;
        for (int32_t y = 0; y < height_; ++y)
            std::memcpy(result.scanLine(y), scanline(y), static_cast<size_t>(width_) * 3);
    } else if (indexed && transparencyMode() == ptmNone) {
        if (!result.setFormatAndSize(pf8bit, width_, height_))
            return false;
        QList<QRgb> colors = palette_;
        if (colorType_ == COLOR_GRAYSCALE) {
            const int levels = 1 << bitDepth_;
            colors.clear();
            for (int i = 0; i < levels; ++i) {
                // An even ramp over the levels: depth 2 gives 0, 85, 170 and 255.
                const int v = i * 255 / (levels - 1);
                colors.append(qRgb(v, v, v));
            }
        }
        result.setColorTable(colors);
        for (int32_t y = 0; y < height_; ++y) {
            uint8_t *out = result.scanLine(y);
            for (int32_t x = 0; x < width_; ++x)
                out[x] = sampleAt(scanline(y), x, bitDepth_);
        }
    } else {
        if (!result.setFormatAndSize(pf32bit, width_, height_))
            return false;
        for (int32_t y = 0; y < height_; ++y) {
            uint8_t *out = result.scanLine(y);
            const uint8_t *samples = scanline(y);
            const uint8_t *alpha = alphaScanline(y);
            for (int32_t x = 0; x < width_; ++x, out += 4) {
                TPngPixel p;
                if (colorType_ == COLOR_RGBALPHA)
                    p = {samples[3 * x + 2], samples[3 * x + 1], samples[3 * x], alpha[x]};
                else if (colorType_ == COLOR_GRAYSCALEALPHA)
                    p = {samples[x], samples[x], samples[x], alpha[x]};
                else
                    p = ReadPngPixel(*this, x, y);
                // Bitmaps want premultiplied colour. At alpha 0 the table row is all zeros, so
                // hidden colours vanish and the pixel becomes 0,0,0,0.
                const auto &scale = AlphaTable[p.Alpha];
                out[0] = scale[p.Blue];
                out[1] = scale[p.Green];
                out[2] = scale[p.Red];
                out[3] = p.Alpha;
            }
        }
    }
    bitmap = std::move(result);
    return true;
}

bool PngImage::assign(const Bitmap &bitmap)
{
    if (bitmap.empty())
        return false;
    PngImage image;
    switch (bitmap.pixelFormat()) {
    case pf24bit:
        if (!image.reset(COLOR_RGB, 8, bitmap.width(), bitmap.height()))
            return false;
        for (int32_t y = 0; y < bitmap.height(); ++y)
            std::memcpy(image.scanline(y), bitmap.scanLine(y),
                        static_cast<size_t>(bitmap.width()) * 3);
        break;
    case pf32bit:
        if (!image.reset(COLOR_RGBALPHA, 8, bitmap.width(), bitmap.height()))
            return false;
        for (int32_t y = 0; y < bitmap.height(); ++y) {
            const uint8_t *in = bitmap.scanLine(y);
            uint8_t *samples = image.scanline(y);
            uint8_t *alpha = image.alphaScanline(y);
            for (int32_t x = 0; x < bitmap.width(); ++x, in += 4) {
                for (int c = 0; c < 3; ++c)
                    samples[3 * x + c] = unpremultiplied(in[c], in[3]);
                alpha[x] = in[3];
            }
        }
        break;
    case pf8bit: {
        if (!image.reset(COLOR_PALETTE, 8, bitmap.width(), bitmap.height()))
            return false;
        for (int32_t y = 0; y < bitmap.height(); ++y)
            std::memcpy(image.scanline(y), bitmap.scanLine(y), static_cast<size_t>(bitmap.width()));
        QList<QRgb> palette = bitmap.colorTable();
        bool translucent = false;
        for (QRgb c : palette)
            translucent = translucent || qAlpha(c) != 255;
        // Any 8-bit sample must find an entry, so a short table is filled up with opaque black.
        // The test for translucency has already run, and the alpha list below gets the full 256
        // entries.
        palette.resize(256, qRgb(0, 0, 0));
        if (translucent)
            for (QRgb c : palette)
                image.paletteAlpha_.push_back(static_cast<uint8_t>(qAlpha(c)));
        // The alphas now live in paletteAlpha_, so the palette itself keeps plain opaque colours.
        for (QRgb &c : palette)
            c = qRgb(qRed(c), qGreen(c), qBlue(c));
        image.palette_ = palette;
        break;
    }
    case pfDevice:
        return false;
    }
    *this = std::move(image);
    return true;
}

// Serves palette and grey pictures only, expanding one packed sample to 8-bit straight colour and
// alpha. Other types, and positions outside the picture, return the default pixel.
TPngPixel ReadPngPixel(const PngImage &image, int32_t x, int32_t y)
{
    TPngPixel pixel;
    if (x < 0 || y < 0 || x >= image.width() || y >= image.height())
        return pixel;
    const TPngColorType type = image.colorType();
    if (type != COLOR_PALETTE && type != COLOR_GRAYSCALE)
        return pixel;
    const int depth = image.bitDepth();
    const uint8_t sample = sampleAt(image.scanline(y), x, depth);
    pixel.Alpha = 255;
    if (type == COLOR_PALETTE) {
        // An index past the end of the palette keeps the default colour but is still opaque.
        if (sample < image.palette().size()) {
            const QRgb c = image.palette()[sample];
            pixel.Red = static_cast<uint8_t>(qRed(c));
            pixel.Green = static_cast<uint8_t>(qGreen(c));
            pixel.Blue = static_cast<uint8_t>(qBlue(c));
        }
        // The alpha list may be shorter than the palette; entries beyond it keep the 255 set
        // above.
        if (sample < image.paletteAlpha().size())
            pixel.Alpha = image.paletteAlpha()[sample];
        return pixel;
    }
    const uint8_t v = static_cast<uint8_t>(sample * 255 / ((1 << depth) - 1));
    pixel.Red = pixel.Green = pixel.Blue = v;
    // Compared with the raw sample, not the scaled grey, because the key is stored at the
    // picture's depth.
    if (image.transparentGrey() && *image.transparentGrey() == sample)
        pixel.Alpha = 0;
    return pixel;
}

// Palette alphas and the grey key end up in the alpha plane, and low depths become 8-bit. Pictures
// of other types are left alone, as is the original when the new one cannot be created.
void PngToRgba(PngImage &image)
{
    if (image.empty() ||
        (image.colorType() != COLOR_PALETTE && image.colorType() != COLOR_GRAYSCALE))
        return;
    PngImage rgba;
    if (!rgba.createBlank(COLOR_RGBALPHA, 8, image.width(), image.height()))
        return;
    for (int32_t y = 0; y < image.height(); ++y) {
        uint8_t *samples = rgba.scanline(y);
        uint8_t *alpha = rgba.alphaScanline(y);
        for (int32_t x = 0; x < image.width(); ++x) {
            const TPngPixel p = ReadPngPixel(image, x, y);
            samples[3 * x] = p.Blue;
            samples[3 * x + 1] = p.Green;
            samples[3 * x + 2] = p.Red;
            alpha[x] = p.Alpha;
        }
    }
    image = std::move(rgba);
}
