#pragma once

#include "platform/bitmap.h"
#include "platform/colors.h"

#include <QByteArray>
#include <QList>
#include <QRgb>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// PNG colour types.
enum TPngColorType : uint8_t {
    COLOR_GRAYSCALE = 0,
    COLOR_RGB = 2,
    COLOR_PALETTE = 3,
    COLOR_GRAYSCALEALPHA = 4,
    COLOR_RGBALPHA = 6,
};

// How a PNG is transparent: not at all, by one transparent colour (grey or RGB with a tRNS
// chunk), or by an alpha per pixel or per palette entry.
enum TPngTransparencyMode : uint8_t { ptmNone, ptmBit, ptmPartial };

// A PNG picture kept in its own colour type, so that the skin and the picture loader can look at
// its palette and transparency before they turn it into a bitmap. Samples are at most 8 bits
// (16-bit files are reduced on loading). Rows hold packed grey or palette samples, grey samples
// of grey-with-alpha pictures, or blue, green, red triplets of true-colour pictures; the alpha of
// types 4 and 6 is a plane of its own, one byte a pixel.
class PngImage
{
public:
    PngImage() = default;

    // False, with the picture unchanged, for data that is not a complete PNG or whose size
    // exceeds the picture limit.
    bool load(const QByteArray &data, QString *error = nullptr);
    // The picture as a PNG file; empty for an empty picture.
    QByteArray save() const;

    // A picture of that type and depth with every sample and alpha 0 (transparent black).
    bool createBlank(TPngColorType colorType, int bitDepth, int32_t width, int32_t height);

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    bool empty() const { return width_ == 0 || height_ == 0; }
    TPngColorType colorType() const { return colorType_; }
    int bitDepth() const { return bitDepth_; }

    uint8_t *scanline(int32_t y) { return rows_.data() + static_cast<size_t>(y) * rowBytes_; }
    const uint8_t *scanline(int32_t y) const
    {
        return rows_.data() + static_cast<size_t>(y) * rowBytes_;
    }
    // Null unless the picture has an alpha channel (types 4 and 6).
    uint8_t *alphaScanline(int32_t y);
    const uint8_t *alphaScanline(int32_t y) const;

    const QList<QRgb> &palette() const { return palette_; }
    void setPalette(const QList<QRgb> &palette) { palette_ = palette; }
    // Per-entry alphas of a palette picture (entries past the end are opaque).
    const std::vector<uint8_t> &paletteAlpha() const { return paletteAlpha_; }
    void setPaletteAlpha(const std::vector<uint8_t> &alpha) { paletteAlpha_ = alpha; }
    // The transparent sample of a grey picture, or the transparent colour of a true-colour one.
    std::optional<uint8_t> transparentGrey() const { return transparentGrey_; }
    std::optional<TColor> transparentRgb() const { return transparentRgb_; }

    TPngTransparencyMode transparencyMode() const;
    // The colour that stands for transparency in ptmBit mode.
    TColor transparentColor() const;

    // Gives an 8-bit grey or true-colour picture an alpha plane, fully opaque; a picture that
    // has one keeps it. False for palette pictures and grey pictures below 8 bits.
    bool addAlphaChannel();

    // The picture as a bitmap: 24 bits for true colour, 32 bits (premultiplied) for anything with
    // an alpha channel or a transparent palette entry or grey, 8 bits with a colour table for
    // palette and grey pictures without transparency.
    bool toBitmap(Bitmap &bitmap) const;
    // Takes a bitmap's picture: 24 bits give true colour without alpha, 32 bits true colour
    // with its alpha (colour no longer premultiplied), 8 bits a palette picture.
    bool assign(const Bitmap &bitmap);

private:
    bool reset(TPngColorType colorType, int bitDepth, int32_t width, int32_t height);

    int32_t width_ = 0;
    int32_t height_ = 0;
    TPngColorType colorType_ = COLOR_RGB;
    int bitDepth_ = 8;
    size_t rowBytes_ = 0;
    std::vector<uint8_t> rows_;
    std::vector<uint8_t> alpha_;
    QList<QRgb> palette_;
    std::vector<uint8_t> paletteAlpha_;
    std::optional<uint8_t> transparentGrey_;
    std::optional<TColor> transparentRgb_;
};

struct TPngPixel {
    uint8_t Red = 0;
    uint8_t Green = 0;
    uint8_t Blue = 0;
    uint8_t Alpha = 0;
};

// One pixel of a grey or palette picture with its transparency applied; all zero for other
// colour types or a position outside the picture.
TPngPixel ReadPngPixel(const PngImage &image, int32_t x, int32_t y);

// Rewrites a grey or palette picture in place as 8-bit true colour with an alpha channel, pixel
// by pixel through ReadPngPixel. Other pictures are left as they are.
void PngToRgba(PngImage &image);
