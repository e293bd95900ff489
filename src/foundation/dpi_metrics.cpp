#include "foundation/dpi_metrics.h"

#include "platform/dpi_scale.h"

int DpiClassOf(int32_t pixelsPerInch)
{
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

int32_t AvatarSizeBig()
{
    static constexpr int32_t sizes[] = {50, 62, 75, 100};
    return sizes[DpiClass()];
}

int32_t AvatarSizeMid()
{
    static constexpr int32_t sizes[] = {32, 40, 48, 64};
    return sizes[DpiClass()];
}

int32_t AvatarSizeSmall()
{
    static constexpr int32_t sizes[] = {25, 32, 38, 50};
    return sizes[DpiClass()];
}

int32_t PreviewBoxSize()
{
    static constexpr int32_t sizes[] = {64, 80, 96, 128};
    return sizes[DpiClass()];
}

int32_t LogoResId(bool alt)
{
    return 2101 + 100 * DpiClass() + (alt ? 1 : 0);
}

int32_t CompactListWidth()
{
    return AvatarSizeBig() + ScaleByDpi(21) + (DpiClass() == 1 ? 1 : 0);
}
