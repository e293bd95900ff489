#pragma once

#include <cstdint>

// Pixel sizes that come in one value per DPI class of the screen rather than scaled: class 0 up
// to 96 pixels per inch, 1 up to 120, 2 up to 144, 3 above.

int DpiClassOf(int32_t pixelsPerInch);
int DpiClass();

int32_t AvatarSizeBig();
int32_t AvatarSizeMid();
int32_t AvatarSizeSmall();
// Side of the previews of files waiting to be uploaded.
int32_t PreviewBoxSize();
// Resource id of the logo picture in "ui.dll"; alt picks the second logo.
int32_t LogoResId(bool alt);
// Width of the collapsed conversation list.
int32_t CompactListWidth();
