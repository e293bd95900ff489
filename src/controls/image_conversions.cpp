/*
 * Converts between PNG pictures and icon bitmaps and draws counter badges. PNG pictures keep
 * colour and straight alpha in separate rows, while an icon has four bytes per pixel with the
 * colour already multiplied by alpha. pngPixel hides the PNG colour types from the code that
 * builds icons. DrawCounterBadge paints on a bitmap copy and brings back the badge's rectangle
 * alone, so the rest of the picture doesn't pass through the conversion.
 */
#include "controls/image_conversions.h"

#include "platform/canvas.h"
#include "platform/dpi_scale.h"
#include "platform/pixel_ops.h"

#include <QRect>
#include <QString>

#include <algorithm>

namespace
{

// The colour and straight alpha of any PNG pixel.
TPngPixel pngPixel(const PngImage &image, int32_t x, int32_t y)
{
    const uint8_t *samples = image.scanline(y);
    const uint8_t *alpha = image.alphaScanline(y);
    switch (image.colorType()) {
    case COLOR_RGB: {
        // Samples are stored blue, green, red, so red is at index 2.
        const uint8_t *p = samples + 3 * x;
        TPngPixel pixel{p[2], p[1], p[0], 255};
        // A true-colour picture has no alpha row; one colour may be marked as transparent, and a
        // pixel of exactly that colour gets alpha 0.
        if (image.transparentRgb() && RGBColor(p[2], p[1], p[0]) == *image.transparentRgb())
            pixel.Alpha = 0;
        return pixel;
    }
    case COLOR_RGBALPHA: {
        const uint8_t *p = samples + 3 * x;
        return {p[2], p[1], p[0], alpha[x]};
    }
    case COLOR_GRAYSCALEALPHA:
        return {samples[x], samples[x], samples[x], alpha[x]};
    default:
        return ReadPngPixel(image, x, y);
    }
}

// Grey with alpha becomes true colour with alpha, so that a coloured badge fits in.
void greyAlphaToRgba(PngImage &image)
{
    PngImage rgba;
    if (!rgba.createBlank(COLOR_RGBALPHA, 8, image.width(), image.height()))
        return;
    for (int32_t y = 0; y < image.height(); ++y)
        for (int32_t x = 0; x < image.width(); ++x) {
            const TPngPixel p = pngPixel(image, x, y);
            // The source is grey, so its red value serves for all three samples.
            std::fill_n(rgba.scanline(y) + 3 * x, 3, p.Red);
            rgba.alphaScanline(y)[x] = p.Alpha;
        }
    image = std::move(rgba);
}

} // namespace

int32_t SmallIconSize()
{
    return ScaleByDpi(16);
}

void DrawCounterBadge(PngImage &image, uint32_t count, bool full, const TBadgeColors *colors)
{
    const TBadgeColors badge = colors != nullptr ? *colors : TBadgeColors{};
    if (image.empty())
        return;
    const bool indexed = image.colorType() == COLOR_GRAYSCALE || image.colorType() == COLOR_PALETTE;
    // Indexed pictures have no alpha row to write the badge's opacity to, so they are converted
    // before the colour type is tested.
    if (image.transparencyMode() != ptmNone && indexed)
        PngToRgba(image);
    if (image.colorType() != COLOR_RGBALPHA && image.colorType() != COLOR_GRAYSCALEALPHA)
        return; // nothing to keep the badge's opacity in: the picture stays as it is

    Bitmap work;
    if (!image.toBitmap(work) || work.pixelFormat() != pf32bit)
        return;
    const int32_t width = work.width();
    const int32_t height = work.height();
    const QString text = count <= 99 ? QString::number(count) : QString(QChar(0x221E)); // "∞"
    QRect rect;
    {
        // The block ends the canvas before the bitmap's pixels are changed and read directly
        // below.
        Canvas canvas(work);
        canvas.setFont(QStringLiteral("Tahoma"), ScaleByDpi(full ? 12 : 10));
        canvas.setFontColor(badge.Text);
        if (full) {
            // The two points are both inside the rectangle. In a 16 x 16 picture a count of 5
            // fills 15 x 15 pixels and a count of 12 fills 16 x 15.
            rect = QRect(QPoint(0, 0), QPoint(count < 10 ? width - 2 : width - 1, height - 2));
        } else {
            const QSize extent = canvas.textExtent(text);
            // A single digit gets more side padding, which keeps its badge from being too narrow.
            // At 96 pixels per inch a digit of 6 x 12 gives a badge of 12 x 13, placed at (20, 19)
            // in a 32 x 32 picture.
            const int32_t w = extent.width() + ScaleByDpi(count < 10 ? 6 : 3);
            const int32_t h = extent.height() + ScaleByDpi(1);
            rect = QRect(width - w, height - h, w, h);
        }
        // A badge larger than the picture would start at negative coordinates, and the row
        // pointers below would then lie outside the pixels.
        rect = rect.intersected(QRect(0, 0, width, height));
        if (rect.isEmpty())
            return;
        canvas.fillRect(rect, badge.Background);
        canvas.setBrushClear();
        // The text gets its own copy, as rect is still needed for the alpha and the copying.
        QRect textRect = rect;
        canvas.drawText(text, textRect, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
    // The alpha is set after the drawing and before the loop, which copies it into the picture.
    SetRectAlpha(work, rect, false, 0, 255);

    if (image.colorType() == COLOR_GRAYSCALEALPHA)
        greyAlphaToRgba(image);
    for (int32_t y = rect.top(); y <= rect.bottom(); ++y) {
        const uint8_t *in = work.scanLine(y) + 4 * rect.left();
        uint8_t *samples = image.scanline(y) + 3 * rect.left();
        uint8_t *alpha = image.alphaScanline(y) + rect.left();
        for (int32_t x = rect.left(); x <= rect.right(); ++x, in += 4, samples += 3, ++alpha) {
            // Both formats start a pixel with blue, green, red, so the three bytes go over
            // unchanged; the fourth goes to the separate alpha row.
            std::copy_n(in, 3, samples);
            *alpha = in[3];
        }
    }
}

PngImage NewBlankIconPng()
{
    PngImage image;
    image.createBlank(COLOR_RGBALPHA, 8, SmallIconSize(), SmallIconSize());
    return image;
}

std::shared_ptr<Bitmap> PngToIcon(const PngImage &image, bool smallIcon, uint8_t opacity)
{
    if (image.empty())
        return nullptr;
    int32_t width = image.width();
    int32_t height = image.height();
    int32_t left = 0;
    int32_t top = 0;
    // One short side is enough to choose the square. With a small-icon size of 16, a 10 x 24
    // picture gets left 3 and top -4: its columns are centred, and 4 rows are cut off at the top
    // and at the bottom.
    if (smallIcon && (width < SmallIconSize() || height < SmallIconSize())) {
        width = height = SmallIconSize();
        left = width / 2 - image.width() / 2;
        top = height / 2 - image.height() / 2;
    }
    auto icon = std::make_shared<Bitmap>(0, 0, pf32bit);
    if (!icon->setSize(width, height))
        return nullptr;
    // Whole percent, rounded down: an opacity of 128 gives 50, which turns an alpha of 200 into
    // 100.
    const int opacityPercent = opacity * 100 / 255;
    const QRect area =
        QRect(left, top, image.width(), image.height()).intersected(QRect(0, 0, width, height));
    for (int32_t y = area.top(); y <= area.bottom() && !area.isEmpty(); ++y) {
        uint8_t *out = icon->scanLine(y) + 4 * area.left();
        for (int32_t x = area.left(); x <= area.right(); ++x, out += 4) {
            // Subtracting the offsets leads back to the picture's own pixel; with a top of -4,
            // icon row 0 reads picture row 4.
            const TPngPixel p = pngPixel(image, x - left, y - top);
            int alpha = p.Alpha;
            if (alpha > 0 && opacity < 255)
                alpha = alpha * opacityPercent / 100;
            // The colours are scaled by the alpha after the opacity was applied, so that colour
            // and alpha stay consistent in the premultiplied icon.
            const auto &scale = AlphaTable[alpha];
            out[0] = scale[p.Blue];
            out[1] = scale[p.Green];
            out[2] = scale[p.Red];
            out[3] = static_cast<uint8_t>(alpha);
        }
    }
    return icon;
}

bool IconToPng(const Bitmap &icon, PngImage &png)
{
    return png.assign(icon);
}
