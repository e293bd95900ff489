#pragma once

#include "platform/bitmap.h"
#include "platform/colors.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

// Flags of Canvas::drawText, with the values the skin files and texts were written for.
constexpr uint32_t DT_TOP = 0x0;
constexpr uint32_t DT_LEFT = 0x0;
constexpr uint32_t DT_CENTER = 0x1;
constexpr uint32_t DT_RIGHT = 0x2;
constexpr uint32_t DT_VCENTER = 0x4; // single line only
constexpr uint32_t DT_BOTTOM = 0x8;  // single line only
constexpr uint32_t DT_WORDBREAK = 0x10;
constexpr uint32_t DT_SINGLELINE = 0x20;
constexpr uint32_t DT_NOCLIP = 0x100;
constexpr uint32_t DT_CALCRECT = 0x400;
constexpr uint32_t DT_NOPREFIX = 0x800;
constexpr uint32_t DT_END_ELLIPSIS = 0x8000;

// How alphaBlend treats the source's alpha bytes.
constexpr uint8_t kBlendConstAlpha = 0; // source taken as opaque, only the constant alpha applies
constexpr uint8_t kBlendPixelAlpha = 1; // premultiplied per-pixel alpha, times the constant alpha

// The drawing surface of the interface: a QPainter on a bitmap, a picture or a widget, with the
// state that drawing code sets before it draws (font and its colour, brush). Pixel access works
// on canvases over a bitmap or a picture. Main thread, or a worker on its own bitmap.
class Canvas
{
public:
    // Paints on a 24- or 32-bit bitmap; any other bitmap gives a canvas that is not valid.
    explicit Canvas(Bitmap &bitmap);
    explicit Canvas(QImage &image);
    // Borrows a painter that is already active, such as the one of a paint event.
    explicit Canvas(QPainter &painter);
    ~Canvas();
    Canvas(const Canvas &) = delete;
    Canvas &operator=(const Canvas &) = delete;

    bool isValid() const { return painter_ != nullptr && painter_->isActive(); }
    QPainter &painter() { return *painter_; }
    // The picture under the canvas, or null for a widget.
    QImage *image() { return image_; }

    void setFont(const QFont &font) { font_ = font; }
    const QFont &font() const { return font_; }
    // A face with a character height in pixels, as the skin and the renderer give fonts.
    void setFont(const QString &face, int pixelHeight, bool bold = false, bool italic = false);
    void setFontColor(TColor color) { fontColor_ = color; }
    TColor fontColor() const { return fontColor_; }
    // A clear brush fills nothing and draws text without a background.
    void setBrushColor(TColor color)
    {
        brushColor_ = color;
        brushClear_ = false;
    }
    void setBrushClear() { brushClear_ = true; }
    bool brushClear() const { return brushClear_; }
    TColor brushColor() const { return brushColor_; }

    void fillRect(const QRect &rect);
    void fillRect(const QRect &rect, TColor color);

    QSize textExtent(const QString &text) const;
    void textOut(int x, int y, const QString &text);
    // Lays out and draws text in Rect as the flags say, in the font colour. With DT_CALCRECT it
    // draws nothing and sets Rect to the text's bounds instead: a single line keeps its left and
    // top; several lines keep the rect's width unless the widest line or word needs more or all
    // lines need less. Returns the height of the text.
    int drawText(const QString &text, QRect &rect, uint32_t format);

    // Draws Source's area SrcRect into Dest, stretched when the sizes differ, with the constant
    // alpha and the source's alpha bytes as AlphaFormat says.
    void alphaBlend(const QRect &dest, const QImage &source, const QRect &srcRect,
                    uint8_t constAlpha, uint8_t alphaFormat);
    // Draws a whole picture into Dest with smooth (halftone-like) stretching.
    void stretchDraw(const QRect &dest, const QImage &source);

    // Writes a two-colour gradient into Rect, left to right or top to bottom. The colours carry
    // their alpha and are written as they are, not blended: on a 32-bit bitmap the alpha ends
    // in the pixels.
    void gradientFill(const QRect &rect, QRgb from, QRgb to, bool vertical);

    void excludeClipRect(const QRect &rect);
    void intersectClipRect(const QRect &rect);
    void save();
    void restore();
    // Moves the origin: later drawing at (0, 0) lands at (dx, dy).
    void translate(int dx, int dy);

    // Colour of a pixel in canvas coordinates as stored (premultiplied bytes at 32 bits), or
    // nothing outside the picture or on a widget.
    std::optional<TColor> pixel(int x, int y) const;
    // Writes an opaque pixel; ignored outside the picture or the clip.
    void setPixel(int x, int y, TColor color);

private:
    void initPainter();
    QPoint toDevice(int x, int y) const;

    std::unique_ptr<QPainter> ownPainter_;
    QPainter *painter_ = nullptr;
    QImage wrapped_;
    QImage *image_ = nullptr;
    QFont font_;
    TColor fontColor_ = clBlack;
    TColor brushColor_ = clWhite;
    bool brushClear_ = false;
};

// Draws a bitmap's area onto a canvas as Canvas::alphaBlend does; an 8-bit or empty bitmap draws
// nothing.
void AlphaBlendRect(Canvas &dest, const QRect &destRect, const Bitmap &source, const QRect &srcRect,
                    uint8_t constAlpha, uint8_t alphaFormat);
