#pragma once

#include "platform/colors.h"

#include <QRect>
#include <QString>

#include <cstdint>

class Canvas;
struct TDialogVK;

// How the conversation list paints a row, the empty list and the strip under its scroll bar,
// and what a row's hint says. Pure functions of a row record, the caches and the skin.

struct TDialogRowLook {
    bool Selected = false;
    // The compact window's list of avatars with small marks.
    bool Collapsed = false;
    // The own scroll bar's width: end rows centre themselves over the bar too.
    int32_t BarWidth = 0;
    int32_t SpinnerFrame = 0;
    // What the total row counts.
    int32_t ConversationRows = 0;
};

// Cell is row-local (the painter stands at the row's top-left corner).
void DrawDialogRow(Canvas &canvas, const QRect &cell, const TDialogVK &row,
                   const TDialogRowLook &look);
void DrawEmptyListText(Canvas &canvas, const QRect &area);

// The preview's colour by the row's state.
TColor PreviewColor(const TDialogVK &row, bool selected, bool unread, bool readPending);
// The strip under the scroll bar beside a selected or flashing row.
TColor StripColor(bool selected, uint8_t glow, uint8_t barAlpha);
// The total row's caption; the bare count in the collapsed list.
QString TotalRowText(int32_t conversationRows, bool collapsed);
// The hint of a row and its key: the peer for a conversation, 2147483647 for the total row.
QString DialogRowHint(const TDialogVK &row, int32_t conversationRows, int64_t &key);
