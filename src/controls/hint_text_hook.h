#pragma once

#include <QRect>
#include <QString>

#include <cstdint>

class Canvas;

// How the hint window draws and measures its text with emoji and bold or italic markers, without
// depending on the renderer: the renderer sets the hook while it exists and clears it when it
// goes. Flags and OutRect are those of the renderer's rich-text painter. Null: no renderer, and
// the hint window falls back to plain text.
using THintTextPainter = void (*)(Canvas &canvas, const QRect &rect, const QString &text,
                                  uint8_t flags, QRect *outRect);
extern THintTextPainter HintTextPainter;
