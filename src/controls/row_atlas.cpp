/*
 * Packs pictures into one 32-bit bitmap in rows. nextCorner proposes a corner, commit records the
 * area taken there, grow makes the bitmap large enough and copyIn writes the pixels. Placing and
 * pixels are separate steps, so areas can be committed before the bitmap is big enough to hold
 * them.
 */
#include "controls/row_atlas.h"

#include <algorithm>
#include <cstring>

TRowAtlas::TRowAtlas(int32_t rowBreak) : Bitmap(0, 0, pf32bit), rowBreak_(rowBreak) {}

QPoint TRowAtlas::nextCorner() const
{
    // A cursor exactly on the break stays in the row. With a break of 100, two pictures 60 wide
    // and 20 high end at 120, so the third goes to (0, 20).
    if (CursorX > rowBreak_)
        return {0, RowTop + RowHeight};
    return {CursorX, RowTop};
}

void TRowAtlas::commit(const QRect &area)
{
    const int32_t right = area.x() + area.width();
    const int32_t bottom = area.y() + area.height();
    CursorX = right;
    RowTop = area.y();
    RowHeight = std::max(RowHeight, area.height());
    atlasWidth_ = std::max(atlasWidth_, right);
    atlasHeight_ = std::max(atlasHeight_, bottom);
}

bool TRowAtlas::copyIn(const QRect &area, const Bitmap &picture)
{
    if (picture.pixelFormat() != pf32bit || area.isEmpty() || area.width() != picture.width() ||
        area.height() != picture.height() || !QRect(0, 0, width(), height()).contains(area))
        return false;
    const size_t rowBytes = size_t(area.width()) * 4;
    for (int32_t y = 0; y < area.height(); ++y)
        std::memcpy(scanLine(area.top() + y) + size_t(area.left()) * 4, picture.scanLine(y),
                    rowBytes);
    return true;
}

bool TRowAtlas::grow(int32_t width, int32_t height, int32_t roomyWidth)
{
    if (width <= this->width() && height <= this->height())
        return true;
    const int32_t exactWidth = std::max(width, this->width());
    const int32_t exactHeight = std::max(height, this->height());
    const int32_t roomyW = width > this->width() ? std::max(width, roomyWidth) : this->width();
    // A bitmap 1000 high that is asked for 1010 takes 1500.
    const int32_t roomyH =
        height > this->height() ? std::max(height, this->height() * 3 / 2) : this->height();
    Bitmap grown(0, 0, pf32bit);
    if (!grown.setSize(roomyW, roomyH) && !grown.setSize(exactWidth, exactHeight))
        return false;
    const size_t rowBytes = size_t(this->width()) * 4;
    for (int32_t y = 0; y < this->height(); ++y)
        std::memcpy(grown.scanLine(y), scanLine(y), rowBytes);
    // Assigning only the Bitmap part keeps the cursor, the row and the atlas size, so packing goes
    // on where it was.
    Bitmap::operator=(std::move(grown));
    return true;
}
