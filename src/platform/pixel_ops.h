#pragma once

#include "platform/bitmap.h"
#include "platform/colors.h"

#include <QRect>

#include <array>
#include <cstddef>
#include <cstdint>

// Operations on the premultiplied pixels of 32-bit bitmaps. They keep no state and run on any
// thread; keeping other threads away from the bitmap meanwhile is the caller's duty. Rects are
// clipped to the bitmap, and a pixel left with alpha 0 always ends as 0,0,0,0.

// AlphaTable[a][c] = a × c / 255 rounded to nearest: the one way colour bytes are premultiplied,
// never a division per pixel. Built at compile time, so it is complete before any thread runs.
using TAlphaTable = std::array<std::array<uint8_t, 256>, 256>;
extern const TAlphaTable AlphaTable;

// Color1 at Weight/256 mixed with Color2 at (255 − Weight)/256, per channel; Weight 0 returns
// Color2 exactly as given (a system colour stays one), otherwise system colours are resolved.
TColor BlendColors(TColor color1, TColor color2, uint8_t weight);

// Gives every pixel the alpha Alpha, premultiplying its colour; a pixel that already has that
// alpha is left alone, so a second call changes nothing.
void SetBitmapAlpha(Bitmap &bitmap, uint8_t alpha);

// Within R: with UseKey, pixels whose colour is Key (plain RGB) become transparent; every other
// pixel gets the alpha Alpha and its colour premultiplied by it, whatever it had before.
void SetRectAlpha(Bitmap &bitmap, const QRect &rect, bool useKey, TColor key, uint8_t alpha);

// Cuts the bitmap by a mask area of the same size: each pixel's alpha becomes the lower of its own
// and 255 − the mask's, and its colour (straight on entry) is premultiplied. Nothing happens
// unless the bitmap has exactly the area's size and the area lies inside the 32-bit mask.
void ApplyAlphaMask(Bitmap &bitmap, const Bitmap &mask, const QRect &maskRect);

// Within R, every pixel that is not fully transparent takes Color at its own alpha.
void TintBitmapRect(Bitmap &bitmap, const QRect &rect, TColor color);

// Turns white text drawn on black into Color with the grey level as its coverage; faint levels
// (below 160) are weakened by 0.74 so that small text does not look smeared.
void TintGrayscale(Bitmap &surface, TColor color);

// Sizes a 24- or 32-bit bitmap to Width × Height and copies Height rows of Stride bytes from Data;
// 32-bit rows arrive with straight alpha and are premultiplied. An 8-bit or pfDevice bitmap only
// takes the size. False, with the bitmap unchanged, when Stride is shorter than a row of pixels,
// Data is too short, or the size is refused.
bool BytesToBitmap(Bitmap &bitmap, const uint8_t *data, size_t dataSize, int32_t width,
                   int32_t height, int32_t stride);
