/*
 * Packs pictures in rows into one 32-bit bitmap that grows as pixels arrive. A caller reserves a
 * rect with place, copies pixels there with put, and ends with finish, which brings the bitmap to
 * the size the reserved places need. Reserving and copying are separate steps, so places can be
 * taken before pixels exist.
 */
#include "controls/skin_atlas.h"

#include <algorithm>
#include <cstring>

TSkinBitmap::TSkinBitmap() : TRowAtlas(kRowBreak) {}

QRect TSkinBitmap::place(int32_t width, int32_t height)
{
    // The height is tested before the picture is added, so an atlas 4,990 pixels high still takes
    // one of 300.
    if (width <= 0 || height <= 0 || atlasHeight() >= kMaxHeight)
        return {};
    const QRect rect(nextCorner(), QSize(width, height));
    commit(rect);
    return rect;
}

// The pixels grow by half again each time, so that packing a whole skin copies them only a few
// times.
bool TSkinBitmap::put(const QRect &place, const Bitmap &picture)
{
    if (place.isEmpty() || place.left() < 0 || place.top() < 0 ||
        place.right() >= atlasWidth() || place.bottom() >= atlasHeight())
        return false;
    return grow(place.right() + 1, place.bottom() + 1, width() * 3 / 2) && copyIn(place, picture);
}

bool TSkinBitmap::finish()
{
    if (width() == atlasWidth() && height() == atlasHeight())
        return true;
    Bitmap exact(0, 0, pf32bit);
    if (!exact.setSize(atlasWidth(), atlasHeight()))
        return false;
    const int32_t rows = std::min(height(), atlasHeight());
    const size_t rowBytes = static_cast<size_t>(std::min(width(), atlasWidth())) * 4;
    for (int32_t y = 0; y < rows; ++y)
        std::memcpy(exact.scanLine(y), scanLine(y), rowBytes);
    Bitmap::operator=(std::move(exact));
    return true;
}
