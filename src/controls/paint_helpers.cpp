/*
 * Paints small decorations onto a Canvas: gradients, softened corners, frames and the focus ring,
 * and a parent's background through a QPainter. Both corner painters walk a weight table through
 * forCornerPixels, which mirrors its offsets to the four corners; RoundCorners mixes with the
 * pixel already there, PaintCornerPixels ignores it. DrawAlphaGradient builds its gradient in a
 * temporary bitmap with FillGradientRect, then blends that onto the target. Nothing is kept
 * between calls.
 */
#include "controls/paint_helpers.h"

#include "platform/bitmap.h"
#include "platform/pixel_ops.h"

#include <QPainter>
#include <QRegion>
#include <QWidget>

#include <array>

namespace
{

// One corner offset and its weight for each radius from 1 to 6 (index 0 for radius 1; the last
// column stands for 6 and above); -1 where that radius does not touch the pixel.
struct CornerPixel {
    int step;
    int dx;
    int dy;
    // Share of the first colour given to BlendColors, 255 being that colour alone. 0 is a real
    // weight that leaves only the second colour, whereas -1 skips the pixel.
    std::array<int, 6> weights;
};

// Steps run from the corner outwards; within a step the order of the rows is kept.
constexpr CornerPixel kRoundCorners[] = {
    {1, 0, 0, {194, 66, 18, 0, 0, 0}},    {2, 1, 0, {-1, 224, 178, 82, 0, 0}},
    {2, 0, 1, {-1, 224, 178, 82, 0, 0}},  {3, 2, 0, {-1, -1, 242, 194, 66, 0}},
    {3, 1, 1, {-1, -1, 242, -1, -1, -1}}, {3, 0, 2, {-1, -1, 242, 194, 66, 0}},
    {4, 3, 0, {-1, -1, -1, -1, 194, 97}}, {4, 1, 1, {-1, -1, -1, -1, 130, 18}},
    {4, 0, 3, {-1, -1, -1, -1, 194, 97}}, {5, 4, 0, {-1, -1, -1, -1, -1, 194}},
    {5, 1, 2, {-1, -1, -1, -1, -1, 194}}, {5, 2, 1, {-1, -1, -1, -1, -1, 194}},
    {5, 0, 4, {-1, -1, -1, -1, -1, 194}},
};

// Column 0 is -1 throughout, so radius 1 has no pixels here.
constexpr CornerPixel kCornerPixels[] = {
    {1, 0, 0, {-1, 66, 178, 245, 130, 16}}, {2, 1, 0, {-1, -1, 33, 79, 178, 196}},
    {2, 0, 1, {-1, -1, 33, 79, 178, 196}},  {3, 2, 0, {-1, -1, -1, -1, 66, 194}},
    {3, 0, 2, {-1, -1, -1, -1, 66, 194}},   {4, 3, 0, {-1, -1, -1, -1, -1, 66}},
    {4, 1, 1, {-1, -1, -1, -1, -1, 130}},   {4, 0, 3, {-1, -1, -1, -1, -1, 66}},
    {5, 4, 0, {-1, -1, -1, -1, -1, 7}},     {5, 0, 4, {-1, -1, -1, -1, -1, 7}},
};

// Calls Visit(x, y, weight) for every pixel the radius touches, step by step, and within a step
// top-left, top-right, bottom-left and bottom-right corner in turn.
template <size_t N, typename Visit>
void forCornerPixels(const CornerPixel (&table)[N], const QRect &rect, uint8_t radius, Visit visit)
{
    if (radius == 0)
        return;
    // Radius 4 reads column 3, which in kRoundCorners holds 0, 82, 82, 194 and 194: five pixels a
    // corner.
    const int column = std::min<int>(radius, 6) - 1;
    const int l = rect.left();
    const int t = rect.top();
    const int r = rect.left() + rect.width() - 1;
    const int b = rect.top() + rect.height() - 1;
    // On a rect so small that corners share pixels, a later visit works over an earlier one, so
    // the order of these loops shows.
    for (int step = 1; step <= 5; ++step) {
        for (int corner = 0; corner < 4; ++corner) {
            for (const CornerPixel &pixel : table) {
                if (pixel.step != step || pixel.weights[column] < 0)
                    continue;
                const int x = corner % 2 == 0 ? l + pixel.dx : r - pixel.dx;
                const int y = corner < 2 ? t + pixel.dy : b - pixel.dy;
                visit(x, y, pixel.dx == 0 && pixel.dy == 0, pixel.weights[column]);
            }
        }
    }
}

} // namespace

QRect CenteredIn(const QRect &outer, QSize size)
{
    // A width of 7 in 10 leaves 1 pixel left and 2 right. A size larger than Outer overhangs: 13
    // in 10 starts at -1, as the division truncates toward zero.
    return QRect(outer.left() + (outer.width() - size.width()) / 2,
                 outer.top() + (outer.height() - size.height()) / 2, size.width(), size.height());
}

void FillGradientRect(Canvas &canvas, TColor color1, TColor color2, const QRect &rect,
                      uint8_t direction, uint8_t alpha1, uint8_t alpha2)
{
    canvas.gradientFill(rect, ToQRgb(color1, alpha1), ToQRgb(color2, alpha2), direction == 1);
}

void DrawAlphaGradient(Canvas &canvas, const QRect &rect, TColor color1, TColor color2,
                       uint8_t constAlpha, uint8_t direction, bool blackIsClear)
{
    if (rect.width() < 1 || rect.height() < 1)
        return;
    Bitmap gradient(rect.width(), rect.height(), pf32bit);
    if (gradient.empty())
        return;
    // With colours 0 and 1 the alpha runs from 0 to 255 while the colour stays practically black.
    // Without BlackIsClear both ends are opaque and only ConstAlpha thins the gradient.
    const uint8_t alpha1 = blackIsClear && color1 == 0 ? 0 : 255;
    const uint8_t alpha2 = blackIsClear && color2 == 0 ? 0 : 255;
    {
        // The block ends this canvas before the bitmap is read for blending.
        Canvas surface(gradient);
        FillGradientRect(surface, color1, color2, QRect(0, 0, rect.width(), rect.height()),
                         direction, alpha1, alpha2);
    }
    AlphaBlendRect(canvas, rect, gradient, QRect(0, 0, rect.width(), rect.height()), constAlpha,
                   kBlendPixelAlpha);
}

void RoundCorners(Canvas &canvas, const QRect &rect, TColor backColor, uint8_t radius)
{
    forCornerPixels(kRoundCorners, rect, radius, [&](int x, int y, bool, int weight) {
        // A pixel the canvas cannot read back is left alone.
        if (const std::optional<TColor> current = canvas.pixel(x, y))
            canvas.setPixel(x, y, BlendColors(*current, backColor, static_cast<uint8_t>(weight)));
    });
}

void PaintCornerPixels(Canvas &canvas, const QRect &rect, TColor color1, TColor color2,
                       uint8_t radius, bool solidCorner)
{
    if (radius < 2)
        return;
    forCornerPixels(kCornerPixels, rect, radius, [&](int x, int y, bool outermost, int weight) {
        const int w = solidCorner && outermost ? 255 : weight;
        canvas.setPixel(x, y, BlendColors(color1, color2, static_cast<uint8_t>(w)));
    });
}

void PaintParentBackground(QWidget *control, QPainter &painter)
{
    QWidget *host = control != nullptr ? control->parentWidget() : nullptr;
    if (host == nullptr)
        return;
    const QRect area(control->mapTo(host, QPoint(0, 0)), control->size());
    painter.save();
    // Without the DrawChildren flag the parent's children, this control among them, are not
    // rendered, so painting does not re-enter the control.
    host->render(&painter, QPoint(0, 0), QRegion(area), QWidget::DrawWindowBackground);
    painter.restore();
}

void DrawFocusRect(Canvas &canvas, const QRect &rect)
{
    if (rect.width() < 1 || rect.height() < 1)
        return;
    QPainter &painter = canvas.painter();
    painter.save();
    // XOR with white inverts the colour channels, so a second pass restores them.
    painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    painter.setPen(QPen(Qt::white, 1));
    painter.setRenderHint(QPainter::Antialiasing, false);
    const int left = rect.left();
    const int top = rect.top();
    const int right = rect.left() + rect.width() - 1;
    const int bottom = rect.top() + rect.height() - 1;
    // A checkerboard over the ring, so that neighbouring pixels never both change.
    QList<QPoint> points;
    const auto add = [&](int x, int y) {
        // Parity counts from the rect's own corner, so the same rect hits the same pixels wherever
        // it lies. A 4 × 3 rect gets five points.
        if ((x - left + y - top) % 2 == 0)
            points.append({x, y});
    };
    for (int x = left; x <= right; ++x) {
        add(x, top);
        // A one-pixel-high rect would otherwise list its row twice, and the second XOR would undo
        // the first. The side loop leaves out the corners for the same reason.
        if (bottom != top)
            add(x, bottom);
    }
    for (int y = top + 1; y < bottom; ++y) {
        add(left, y);
        if (right != left)
            add(right, y);
    }
    painter.drawPoints(points.data(), int(points.size()));
    painter.restore();
}

void FrameRect(Canvas &canvas, const QRect &rect, int32_t thickness, TColor color)
{
    canvas.save();
    // Only the ring stays open to the fill: thickness 2 on a 10 × 10 rect shields the inner 6 × 6.
    canvas.excludeClipRect(rect.adjusted(thickness, thickness, -thickness, -thickness));
    canvas.fillRect(rect, color);
    canvas.restore();
}
