#include "controls/skin_atlas.h"

#include <algorithm>
#include <cstring>

TSkinBitmap::TSkinBitmap() : Bitmap(0, 0, pf32bit) {}

QRect TSkinBitmap::place(int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0 || atlasHeight_ >= kMaxHeight)
        return {};
    if (CursorX > kRowBreak) {
        CursorX = 0;
        RowTop += RowHeight;
    }
    const QRect rect(CursorX, RowTop, width, height);
    CursorX += width;
    RowHeight = std::max(RowHeight, height);
    atlasWidth_ = std::max(atlasWidth_, CursorX);
    atlasHeight_ = std::max(atlasHeight_, RowTop + height);
    return rect;
}

bool TSkinBitmap::put(const QRect &place, const Bitmap &picture)
{
    if (picture.pixelFormat() != pf32bit || place.isEmpty() || place.width() != picture.width() ||
        place.height() != picture.height() || place.left() < 0 || place.top() < 0 ||
        place.right() >= atlasWidth_ || place.bottom() >= atlasHeight_)
        return false;
    if (!reserve(place.right() + 1, place.bottom() + 1))
        return false;
    const size_t rowBytes = static_cast<size_t>(place.width()) * 4;
    for (int32_t y = 0; y < place.height(); ++y)
        std::memcpy(scanLine(place.top() + y) + static_cast<size_t>(place.left()) * 4,
                    picture.scanLine(y), rowBytes);
    return true;
}

bool TSkinBitmap::finish()
{
    if (width() == atlasWidth_ && height() == atlasHeight_)
        return true;
    Bitmap exact(0, 0, pf32bit);
    if (!exact.setSize(atlasWidth_, atlasHeight_))
        return false;
    const int32_t rows = std::min(height(), atlasHeight_);
    const size_t rowBytes = static_cast<size_t>(std::min(width(), atlasWidth_)) * 4;
    for (int32_t y = 0; y < rows; ++y)
        std::memcpy(exact.scanLine(y), scanLine(y), rowBytes);
    Bitmap::operator=(std::move(exact));
    return true;
}

// The bitmap grows by half again each time, so that packing a whole skin copies the pixels only
// a few times.
bool TSkinBitmap::reserve(int32_t width, int32_t height)
{
    if (width <= this->width() && height <= this->height())
        return true;
    const int32_t newWidth =
        width <= this->width() ? this->width() : std::max(width, this->width() * 3 / 2);
    const int32_t newHeight =
        height <= this->height() ? this->height() : std::max(height, this->height() * 3 / 2);
    Bitmap grown(0, 0, pf32bit);
    if (!grown.setSize(newWidth, newHeight) && !grown.setSize(width, height))
        return false;
    const size_t rowBytes = static_cast<size_t>(this->width()) * 4;
    for (int32_t y = 0; y < this->height(); ++y)
        std::memcpy(grown.scanLine(y), scanLine(y), rowBytes);
    Bitmap::operator=(std::move(grown));
    return true;
}
