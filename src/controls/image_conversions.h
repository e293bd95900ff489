#pragma once

#include "platform/bitmap.h"
#include "platform/colors.h"
#include "platform/png_image.h"

#include <cstdint>
#include <memory>

// Icons are 32-bit bitmaps (premultiplied alpha), shared by whoever shows them.

// The two colours of an unread-counter badge.
struct TBadgeColors {
    TColor Background = 0x0000E7;
    TColor Text = 0xFFFFFF;
};

// Draws Count into the picture: a corner badge flush with the bottom-right corner, or with Full a
// badge over the whole picture. Counts above 99 show "∞". Grey and palette pictures with
// transparency get a real alpha channel first; a picture without any transparency is left as it
// is. The badge is clipped to the picture; pixels outside it keep their colour and alpha.
// Null colours mean the default red and white.
void DrawCounterBadge(PngImage &image, uint32_t count, bool full, const TBadgeColors *colors);

// A fully transparent 8-bit RGB picture with alpha of the small-icon size.
PngImage NewBlankIconPng();

// The small-icon side at the screen's DPI.
int32_t SmallIconSize();

// Builds an icon from a picture. With SmallIcon a smaller picture is centred on a transparent
// small-icon square (a larger side is cut to it); otherwise the icon has the picture's size.
// Opacity scales every alpha above 0 as alpha × (Opacity × 100 div 255) div 100. Null for an
// empty picture.
std::shared_ptr<Bitmap> PngToIcon(const PngImage &image, bool smallIcon, uint8_t opacity);

// The icon's picture and transparency as a PNG (straight colour with alpha).
bool IconToPng(const Bitmap &icon, PngImage &png);
