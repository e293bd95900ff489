#pragma once

#include "platform/bitmap.h"

#include <QRect>

#include <cstdint>

// One DPI step's atlas: a 32-bit premultiplied bitmap into which every element picture of that
// step is packed, so that drawing any element is one blend from one source.
//
// Pictures go left to right in rows; a row ends once it is more than 1,000 pixels wide (the test
// comes before a picture is added, so a row may end well beyond that). Every new row starts below
// the tallest picture placed so far in the atlas, not just in the last row. Once the atlas is
// 5,000 pixels high it takes nothing more.
class TSkinBitmap : public Bitmap
{
public:
    static constexpr int32_t kRowBreak = 1000;
    static constexpr int32_t kMaxHeight = 5000;

    TSkinBitmap();

    int32_t CursorX = 0;   // right edge of the last picture placed in the current row
    int32_t RowTop = 0;    // top of the current row
    int32_t RowHeight = 0; // height of the tallest picture placed so far

    // The atlas's size as its pictures need it. The bitmap itself grows as pictures are put in
    // and may be larger meanwhile; finish() cuts it to this size.
    int32_t atlasWidth() const { return atlasWidth_; }
    int32_t atlasHeight() const { return atlasHeight_; }

    // Reserves the place of a Width × Height picture and returns it; an empty rect when the atlas
    // is full.
    QRect place(int32_t width, int32_t height);
    // Copies a 32-bit premultiplied picture of the place's size into its place; false when memory
    // runs out for the pixels.
    bool put(const QRect &place, const Bitmap &picture);
    // Gives the bitmap exactly the atlas's size.
    bool finish();

private:
    bool reserve(int32_t width, int32_t height);

    int32_t atlasWidth_ = 0;
    int32_t atlasHeight_ = 0;
};
