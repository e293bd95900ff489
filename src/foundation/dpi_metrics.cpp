/*
 * Picks fixed pixel sizes and the logo resource by the screen's DPI class, which is worked out
 * anew on each call.
 */
#include "foundation/dpi_metrics.h"

#include "platform/dpi_scale.h"

int DpiClassOf(int32_t pixelsPerInch)
{
    // Upper bounds are inclusive: 120 is class 1 and 121 is class 2.
    if (pixelsPerInch <= 96)
        return 0;
    if (pixelsPerInch <= 120)
        return 1;
    if (pixelsPerInch <= 144)
        return 2;
    return 3;
}

int DpiClass()
{
    return DpiClassOf(ScreenPixelsPerInch());
}

namespace
{

int32_t ForDpiClass(const int32_t (&values)[4])
{
    return values[DpiClass()];
}

} // namespace

int32_t AvatarSizeBig()
{
    return ForDpiClass({50, 62, 75, 100});
}

int32_t AvatarSizeMid()
{
    return ForDpiClass({32, 40, 48, 64});
}

int32_t AvatarSizeSmall()
{
    return ForDpiClass({25, 32, 38, 50});
}

int32_t PreviewBoxSize()
{
    return ForDpiClass({64, 80, 96, 128});
}

int32_t LogoResId(bool alt)
{
    // Each class has its own hundred: class 2 with alt gives 2302.
    return 2101 + 100 * DpiClass() + (alt ? 1 : 0);
}

int32_t CompactListWidth()
{
    // Class 1 gets one extra pixel on top of the scaled margin.
    return AvatarSizeBig() + ScaleByDpi(21) + (DpiClass() == 1 ? 1 : 0);
}
