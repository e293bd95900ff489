#pragma once

#include <QPoint>
#include <QRect>

#include <cstdint>

// A rectangle whose right and bottom edges lie just outside it, as the layout arithmetic counts
// them: width is Right − Left. QRect's right() and bottom() are inclusive, so conversions go
// through position and size only.
struct TEdgeBox {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;
    int32_t Bottom = 0;

    static TEdgeBox Of(const QRect &r)
    {
        return {r.x(), r.y(), r.x() + r.width(), r.y() + r.height()};
    }
    static TEdgeBox Sized(int32_t x, int32_t y, int32_t w, int32_t h)
    {
        return {x, y, x + w, y + h};
    }
    QRect ToQRect() const { return QRect(Left, Top, Right - Left, Bottom - Top); }
    int32_t Width() const { return Right - Left; }
    int32_t Height() const { return Bottom - Top; }
    bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    // Left and top inclusive, right and bottom exclusive.
    bool Contains(QPoint p) const
    {
        return p.x() >= Left && p.x() < Right && p.y() >= Top && p.y() < Bottom;
    }
};
