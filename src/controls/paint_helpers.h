#pragma once

#include "platform/canvas.h"
#include "platform/colors.h"

#include <QRect>

#include <cstdint>

class QPainter;
class QWidget;

// A rectangle of Size centred in Outer; odd leftovers go to the right and the bottom.
QRect CenteredIn(const QRect &outer, QSize size);

// Writes a gradient from Color1 with Alpha1 to Color2 with Alpha2 into Rect: Direction 0 runs
// left to right, 1 top to bottom. On a 32-bit bitmap the alpha ends in the pixels.
void FillGradientRect(Canvas &canvas, TColor color1, TColor color2, const QRect &rect,
                      uint8_t direction, uint8_t alpha1, uint8_t alpha2);

// Blends a gradient onto the canvas with constant alpha ConstAlpha. With BlackIsClear an end whose
// colour is exactly 0 is fully transparent, which makes soft shadows; the opaque end of a
// shadow therefore uses colour 1.
void DrawAlphaGradient(Canvas &canvas, const QRect &rect, TColor color1, TColor color2,
                       uint8_t constAlpha, uint8_t direction, bool blackIsClear);

// Anti-aliased round corners of a painted rect: corner pixels are mixed toward BackColor. Radius
// 6 and above all draw the same pattern; callers scale the radius by the DPI.
void RoundCorners(Canvas &canvas, const QRect &rect, TColor backColor, uint8_t radius);

// Writes the corner pixels of a rect as mixes of two colours, whatever was there. With
// SolidCorner the outermost pixel is Color1 itself.
void PaintCornerPixels(Canvas &canvas, const QRect &rect, TColor color1, TColor color2,
                       uint8_t radius, bool solidCorner);

// Lets the parent paint, into Painter, the part of itself that lies under Control, so that a
// transparent control shows whatever is behind it. Nothing without a parent.
void PaintParentBackground(QWidget *control, QPainter &painter);

// The keyboard focus rectangle: every other pixel along the rect's edges inverted, so that it
// shows on any background and drawing it twice removes it. Needs a canvas whose pixels are
// opaque (a widget's or an opaque picture's).
void DrawFocusRect(Canvas &canvas, const QRect &rect);

// A frame of Thickness along the inside of Rect.
void FrameRect(Canvas &canvas, const QRect &rect, int32_t thickness, TColor color);
