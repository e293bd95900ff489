#pragma once

#include "foundation/text_lexer.h"

#include <QPoint>
#include <QRect>
#include <QString>

#include <cstdint>

struct TAttachmentVK;
struct TGeoDataVK;

// One peer's (or one default picture's) places in the three avatar atlases: for each size one
// rectangle per DPI class, placed while the screen had that class; an empty rectangle means no
// picture there. The accessors pick the current DPI class.
struct TAvatarSlot {
    int64_t PeerId = 0;
    QRect Big[4];
    QRect Mid[4];
    QRect Small[4];

    QRect *BigRectPtr();
    QRect *MidRectPtr();
    QRect *SmallRectPtr();
    QRect GetBigRect() const;
    QRect GetMidRect() const;
    QRect GetSmallRect() const;
};

// The message view's text selection as a render pass sees it; Rect is the dragged rectangle,
// normalised, in the row's own coordinates.
struct TTextSelection {
    bool Active = false;
    bool ReverseX = false;
    bool ReverseY = false;
    QRect Rect;
};
using TTextSelectRequest = TTextSelection;

// The text token under a point, as a hit test reports it. Cursor tells tokens apart across
// passes over the same text; Text is the whole token, also when the point lies on one character
// of a token broken across lines.
struct TTokenInfo {
    int64_t Cursor = 0;
    int32_t TokenNo = 0;
    uint8_t TokenKind = 0;
    TUriID UriKind = uri_None;
    bool Selected = false;
    QString Text;
};

// What lies under a point of a message: Kind 0 nothing, 1 a text token, 2 an attachment, 3 a
// location, 4 the avatar square (set by the view). The pointers point into the message record
// and are valid while it stays unchanged.
struct TMsgItemInfo {
    uint8_t Kind = 0;
    TTokenInfo Token;
    const void *AttachRec = nullptr;
    const TAttachmentVK *Attach = nullptr;
    const TGeoDataVK *GeoRec = nullptr;
    const TGeoDataVK *Geo = nullptr;
};

// One layout pass of the message renderer: Mode 0 paints, any other value only lays out.
struct TRenderPass {
    uint8_t Mode = 0;
    QRect TextRect;
    QRect AttachRect;
    QRect FwdRect;
    QPoint Point{-1, -1};
    bool HitTest = false;
    TMsgItemInfo *Info = nullptr;
    int32_t AttachWidth = 0;
    int32_t FwdWidth = 0;
    bool Nested = false;
    uint32_t Flags = 0;
    TTextSelection *Selection = nullptr;
};

void InitRenderPass(TRenderPass &pass, uint8_t mode, bool nested, uint32_t flags);
void InitRenderPassAt(TRenderPass &pass, uint8_t mode, QPoint point, bool nested, uint32_t flags,
                      TTextSelection *selection);
void InitRenderPassHit(TRenderPass &pass, uint8_t mode, QPoint point, bool hitTest,
                       TMsgItemInfo *info, bool nested, uint32_t flags, TTextSelection *selection);
