/*
 * Picks the avatar rectangles of the current DPI class and fills render passes. The three pass
 * initialisers are layered: the hit-test one calls the positioned one, which calls the plain one,
 * so each sets only what it adds.
 */
#include "foundation/render_records.h"

#include "foundation/dpi_metrics.h"

QRect *TAvatarSlot::BigRectPtr()
{
    // The pointer leads into this slot and keeps to the class current at the call.
    return &Big[DpiClass()];
}

QRect *TAvatarSlot::MidRectPtr()
{
    return &Mid[DpiClass()];
}

QRect *TAvatarSlot::SmallRectPtr()
{
    return &Small[DpiClass()];
}

QRect TAvatarSlot::GetBigRect() const
{
    return Big[DpiClass()];
}

QRect TAvatarSlot::GetMidRect() const
{
    return Mid[DpiClass()];
}

QRect TAvatarSlot::GetSmallRect() const
{
    return Small[DpiClass()];
}

void InitRenderPass(TRenderPass &pass, uint8_t mode, bool nested, uint32_t flags)
{
    // Clears rectangles, widths and pointers left from an earlier use.
    pass = TRenderPass{};
    pass.Mode = mode;
    pass.Nested = nested;
    pass.Flags = flags;
}

void InitRenderPassAt(TRenderPass &pass, uint8_t mode, QPoint point, bool nested, uint32_t flags,
                      TTextSelection *selection)
{
    InitRenderPass(pass, mode, nested, flags);
    pass.Point = point;
    pass.Selection = selection;
}

void InitRenderPassHit(TRenderPass &pass, uint8_t mode, QPoint point, bool hitTest,
                       TMsgItemInfo *info, bool nested, uint32_t flags, TTextSelection *selection)
{
    InitRenderPassAt(pass, mode, point, nested, flags, selection);
    pass.HitTest = hitTest;
    pass.Info = info;
}
