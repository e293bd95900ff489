#pragma once

#include "controls/row_atlas.h"

#include <QRect>

#include <cstdint>

// One DPI step's atlas, into which every element picture of that step is packed. Rows break past
// 1,000 pixels; once the atlas is 5,000 pixels high it takes nothing more. The bitmap grows as
// pictures are put in and may be larger than the atlas meanwhile; finish() gives it the atlas's
// size, also before the first put once every place is taken.
class TSkinBitmap : public TRowAtlas
{
public:
    static constexpr int32_t kRowBreak = 1000;
    static constexpr int32_t kMaxHeight = 5000;

    TSkinBitmap();

    // Reserves the place of a Width × Height picture and returns it; an empty rect when the atlas
    // is full.
    QRect place(int32_t width, int32_t height);
    // Copies a 32-bit premultiplied picture of the place's size into its place; false when memory
    // runs out for the pixels.
    bool put(const QRect &place, const Bitmap &picture);
    // Gives the bitmap exactly the atlas's size.
    bool finish();
};
