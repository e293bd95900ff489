#pragma once

#include "platform/bitmap.h"

#include <QPoint>
#include <QRect>

#include <cstdint>

// A 32-bit premultiplied bitmap into which pictures are packed left to right in rows, so that
// drawing any of them is one blend from one source. A row ends once it reaches past the row
// break (the test comes before a picture is added, so a row may end well beyond it), and every
// new row starts below the tallest picture placed so far in the atlas, not just in the last row.
// Areas are never reused. How far the atlas may grow, and when its pixels grow, is the owner's.
class TRowAtlas : public Bitmap
{
public:
    int32_t CursorX = 0;   // right edge of the last picture placed in the current row
    int32_t RowTop = 0;    // top of the current row
    int32_t RowHeight = 0; // height of the tallest picture placed so far

    // The atlas's size as its pictures need it; the bitmap itself may be larger.
    int32_t atlasWidth() const { return atlasWidth_; }
    int32_t atlasHeight() const { return atlasHeight_; }

protected:
    explicit TRowAtlas(int32_t rowBreak);

    // Where the next picture's top-left corner goes.
    QPoint nextCorner() const;
    // Takes the area as placed: the cursor moves past it and the atlas's size covers it.
    void commit(const QRect &area);
    // Copies a 32-bit picture of the area's size into the area, alpha included; false when the
    // picture doesn't fit the area or the area lies outside the bitmap.
    bool copyIn(const QRect &area, const Bitmap &picture);
    // Gives the bitmap at least width × height pixels, keeping the ones it has. A side that must
    // grow takes room to spare (the width up to roomyWidth, the height by half again), so that
    // growing rarely copies; the exact size is tried when the roomy one is refused.
    bool grow(int32_t width, int32_t height, int32_t roomyWidth);

private:
    int32_t rowBreak_;
    int32_t atlasWidth_ = 0;
    int32_t atlasHeight_ = 0;
};
