/*
 * Draws skin pictures and alpha text onto a canvas and builds icons with counters. Frames, strip
 * cells and online badges work out source and target rects and hand them to DrawSkinElement, which
 * blends from the atlas of the current DPI step. Text goes through textSurface_, a bitmap kept
 * between calls. The icon makers load or create a PNG, draw a badge on it when the count is not
 * zero, and convert the result.
 */
#include "controls/skin.h"

#include "platform/dpi_scale.h"
#include "platform/pixel_ops.h"
#include "platform/png_image.h"

#include <QGuiApplication>
#include <QIcon>

#include <cstring>

namespace
{

// QRect from exclusive right and bottom edges, as the slicing below computes them.
QRect edges(int left, int top, int right, int bottom)
{
    return QRect(left, top, right - left, bottom - top);
}

// An odd size is split unevenly so that no pixel is lost: width 5 around centre 10 runs from 8 to
// 13, two pixels to the left and three to the right.
QRect centred(int width, int height, const QRect &in)
{
    const int cx = (in.left() + in.left() + in.width()) / 2;
    const int cy = (in.top() + in.top() + in.height()) / 2;
    return edges(cx - width / 2, cy - height / 2, cx + (width + 1) / 2, cy + (height + 1) / 2);
}

} // namespace

QRect TMirnSkin::GetSkinRect(const TSkinRect *element) const
{
    return element->Rects[CurrentSkinDpiStep()];
}

const TSkinBitmap *TMirnSkin::GetAtlas() const
{
    return Atlas(CurrentSkinDpiStep());
}

// Rects from GetSkinRect belong to the current step and fit this atlas only when that is the last
// step; otherwise take the element's last Rects entry.
const TSkinBitmap *TMirnSkin::GetLargeAtlas() const
{
    return Atlas(kSkinDpiSteps - 1);
}

// Adds 1000 per DPI step to the low 16 bits and leaves the high 16 as they are: 0x00010005 at step
// 2 becomes 0x000107D5, because 5 + 2000 is 2005. A carry out of the low half is dropped.
int32_t TMirnSkin::StepResourceId(int32_t id)
{
    const auto low = static_cast<uint16_t>(id + 1000 * CurrentSkinDpiStep());
    return static_cast<int32_t>((static_cast<uint32_t>(id) & 0xFFFF0000u) | low);
}

// The source rect is in atlas coordinates, not relative to the element. Without one the whole
// element is stretched over the target. An empty rect on either side draws nothing, which the
// frame drawing relies on.
void TMirnSkin::DrawSkinElement(Canvas &dc, const QRect &dest, const TSkinRect *element,
                                uint8_t alpha, const QRect *source) const
{
    const QRect s = source != nullptr ? *source : GetSkinRect(element);
    const TSkinBitmap *atlas = GetAtlas();
    if (s.isEmpty() || dest.width() < 1 || dest.height() < 1 || atlas == nullptr || atlas->empty())
        return;
    AlphaBlendRect(dc, dest, *atlas, s, alpha, kBlendPixelAlpha);
}

// Cuts the element into nine slices: corners keep their size, sides stretch along one axis and the
// centre along both. With insets 10 and 5, a 30 × 20 element has a 10 × 10 centre, which covers 80
// × 40 on a 100 × 50 target. Zero insets leave only the centre, stretched over everything.
void TMirnSkin::DrawSkinFrame(Canvas &dc, const QRect &dest, const TSkinRect *element,
                              int32_t hInset, int32_t vInset, uint8_t alpha) const
{
    const QRect o = GetSkinRect(element);
    const int h = std::max(hInset, 0);
    const int v = std::max(vInset, 0);
    // Exclusive edges of the outer and the inner rect; the inner one may come out inverted.
    const int oL = o.left(), oT = o.top(), oR = o.left() + o.width(), oB = o.top() + o.height();
    const int iL = oL + h, iT = oT + v, iR = oR - h, iB = oB - v;

    const QRect src[9] = {
        edges(oL, oT, iL, iT), edges(iL, oT, iR, iT), edges(iR, oT, oR, iT),
        edges(oL, iT, iL, iB), edges(iL, iT, iR, iB), edges(iR, iT, oR, iB),
        edges(oL, iB, iL, oB), edges(iL, iB, iR, oB), edges(iR, iB, oR, oB),
    };
    const auto w = [&](int i) { return src[i].width(); };
    const auto ht = [&](int i) { return src[i].height(); };
    const int dL = dest.left(), dT = dest.top();
    const int dR = dest.left() + dest.width(), dB = dest.top() + dest.height();

    // Border sizes are taken unscaled from the source slices. On a target narrower than its two
    // corners the middle slices get a negative width and are skipped, while the corners overlap.
    const QRect dst[9] = {
        edges(dL, dT, dL + w(0), dT + ht(0)),
        edges(dL + w(0), dT, dR - w(2), dT + ht(1)),
        edges(dR - w(2), dT, dR, dT + ht(2)),
        edges(dL, dT + ht(0), dL + w(3), dB - ht(6)),
        edges(dL + w(3), dT + ht(1), dR - w(5), dB - ht(7)),
        edges(dR - w(5), dT + ht(2), dR, dB - ht(8)),
        edges(dL, dB - ht(6), dL + w(6), dB),
        edges(dL + w(6), dB - ht(7), dR - w(8), dB),
        edges(dR - w(8), dB - ht(8), dR, dB),
    };
    for (int i = 0; i < 9; ++i)
        DrawSkinElement(dc, dst[i], element, alpha, &src[i]);
}

// Frames are squares as high as the strip, so a 120 × 24 strip holds frames 0 to 4 and frame 5
// draws nothing. The cell is centred at its own size, and extraWidth moves that centre right by
// half its value.
void TMirnSkin::DrawSkinStripCell(Canvas &canvas, const QRect &rect, const TSkinRect *element,
                                  int32_t frame, int32_t extraWidth) const
{
    const QRect s = GetSkinRect(element);
    const int h = s.height();
    if (h <= 0 || frame < 0 || frame >= s.width() / h)
        return;
    const QRect cell(s.left() + frame * h, s.top(), h, h);
    const QRect r = rect.adjusted(0, 0, extraWidth, 0);
    DrawSkinElement(canvas, centred(h, h, r), element, 127, &cell);
}

// The variant counts from 1, so 0 draws nothing. The tinted outline goes first and the mark over
// it; both sit in the bottom right corner at their own sizes.
void TMirnSkin::DrawOnlineBadge(Canvas &canvas, const QRect &rect, uint8_t style, bool mobile,
                                int32_t variant, uint8_t alpha) const
{
    if (style >= kOnlineStyles || variant < 1 || variant > kOnlineTints)
        return;
    const int device = mobile ? 1 : 0;
    const TSkinRect *layers[2] = {&OnlineOutlineTinted[style][device][variant - 1],
                                  &OnlineMark[style][device]};
    const int right = rect.left() + rect.width();
    const int bottom = rect.top() + rect.height();
    for (const TSkinRect *layer : layers) {
        const QRect s = GetSkinRect(layer);
        DrawSkinElement(canvas, edges(right - s.width(), bottom - s.height(), right, bottom), layer,
                        alpha);
    }
}

const TBadgeColors &TMirnSkin::GetBadgeColors(bool unmuted) const
{
    return unmuted ? BadgeUnmuted : BadgeMuted;
}

bool TMirnSkin::PrepareTextSurface(int32_t width, int32_t height)
{
    if (textSurface_.pixelFormat() == pf32bit && textSurface_.width() == width &&
        textSurface_.height() == height && !textSurface_.empty()) {
        // A kept surface still holds the previous text, which would show through the new one
        // unless wiped.
        std::memset(textSurface_.bits(), 0, textSurface_.byteCount());
        return true;
    }
    if (width <= 0 || height <= 0)
        return false;
    if (!textSurface_.setFormatAndSize(pf32bit, width, height)) {
        textSurface_.clear();
        return false;
    }
    return true;
}

// The text is drawn at the origin of textSurface_, tinted, and then blended into rect. The inner
// scope ends the drawing canvas before the pixels are read and changed.
void TMirnSkin::DrawAlphaText(Canvas &canvas, const QRect &rect, const QString &text,
                              uint32_t format)
{
    if (rect.isEmpty() || !canvas.isValid() || !PrepareTextSurface(rect.width(), rect.height()))
        return;
    {
        // White on black: each pixel's grey level is the text's coverage of it.
        Canvas surface(textSurface_);
        if (!surface.isValid())
            return;
        surface.setFont(canvas.font());
        surface.setFontColor(clWhite);
        surface.setBrushClear();
        QRect bounds(0, 0, rect.width(), rect.height());
        surface.drawText(text, bounds, format);
    }
    TintGrayscale(textSurface_, canvas.fontColor());
    canvas.alphaBlend(rect, textSurface_.image(), QRect(0, 0, rect.width(), rect.height()), 255,
                      kBlendPixelAlpha);
}

// When the picture does not load, the large form returns nullptr, so its callers must test the
// result.
std::shared_ptr<Bitmap> TMirnSkin::CreateSkinIcon(int32_t id, bool smallIcon, uint32_t count,
                                                  const TBadgeColors *colors) const
{
    PngImage png;
    if (!LoadSkinPng(StepResourceId(id), png)) {
        // No picture, no badge: an empty tray icon rather than none.
        return smallIcon ? PngToIcon(NewBlankIconPng(), true, 255) : nullptr;
    }
    if (count != 0)
        DrawCounterBadge(png, count, false, colors);
    return PngToIcon(png, smallIcon, 255);
}

// Uses the application's window icon rather than a skin picture, so it works with no skin loaded.
// A missing icon or a failed conversion gives nullptr.
std::shared_ptr<Bitmap> TMirnSkin::CreateAppIcon(bool large, uint32_t count,
                                                 const TBadgeColors *colors)
{
    const int32_t size = ScaleByDpi(large ? 32 : 16);
    const QIcon icon = QGuiApplication::windowIcon();
    if (icon.isNull() || size <= 0)
        return nullptr;
    const QImage picture = icon.pixmap(QSize(size, size)).toImage();
    Bitmap bitmap;
    PngImage png;
    if (picture.isNull() || !bitmap.assign(picture) || !bitmap.setPixelFormat(pf32bit) ||
        !IconToPng(bitmap, png))
        return nullptr;
    if (count != 0)
        DrawCounterBadge(png, count, false, colors);
    return PngToIcon(png, !large, 255);
}

// Starts from a blank picture, so a count of 0 gives a blank icon and not nullptr.
std::shared_ptr<Bitmap> TMirnSkin::CreateOverlayIcon(uint32_t count, const TBadgeColors *colors)
{
    PngImage png = NewBlankIconPng();
    if (png.empty())
        return nullptr;
    if (count != 0)
        DrawCounterBadge(png, count, true, colors);
    return PngToIcon(png, true, 255);
}
