#pragma once

#include "controls/skin.h"
#include "platform/dpi_scale.h"

#include <QRect>

// Reading the skin for the renderer: every value is 0 and every element empty while no skin is
// loaded, so that layout still runs (in tests, or before the skin) and paints nothing.

template <class T> T SkinValue(T TSkinValues::*field)
{
    return MirnSkin != nullptr ? MirnSkin->*field : T{};
}

inline int32_t ScaledMetric(int32_t TSkinValues::*field)
{
    return ScaleByDpi(SkinValue(field));
}

inline const TSkinRect *SkinElement(TSkinRect TSkinElements::*field)
{
    return MirnSkin != nullptr ? &(MirnSkin->*field) : nullptr;
}

// The element's rectangle at the screen's DPI step; empty without a skin.
inline QRect SkinElementRect(TSkinRect TSkinElements::*field)
{
    return MirnSkin != nullptr ? MirnSkin->GetSkinRect(&(MirnSkin->*field)) : QRect();
}

inline void DrawElement(Canvas &canvas, const QRect &dest, TSkinRect TSkinElements::*field)
{
    if (MirnSkin != nullptr)
        MirnSkin->DrawSkinElement(canvas, dest, &(MirnSkin->*field), 255);
}

inline void DrawFrame(Canvas &canvas, const QRect &dest, TSkinRect TSkinElements::*field,
                      int32_t hInset, int32_t vInset)
{
    if (MirnSkin != nullptr)
        MirnSkin->DrawSkinFrame(canvas, dest, &(MirnSkin->*field), hInset, vInset, 255);
}
