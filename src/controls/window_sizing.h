#pragma once

#include <QPoint>
#include <QRect>
#include <Qt>

class QWidget;

// Moving and sizing a top-level window with the mouse. The window manager runs the loop where it
// can; where it refuses (no window manager, the offscreen platform) the program follows the
// mouse itself until the button is released.

// Starts moving Window with the mouse button held since GlobalPress.
void StartWindowMove(QWidget *window, QPoint globalPress);
// Starts sizing Window by the given edges with the mouse button held since GlobalPress.
void StartWindowResize(QWidget *window, Qt::Edges edges, QPoint globalPress);

// The window's geometry after the mouse moved by Delta while sizing the edges of Start: an edge
// that moves keeps the opposite one in place, and the size stays within the window's minimum
// and maximum.
QRect ResizedGeometry(const QRect &start, Qt::Edges edges, QPoint delta, QSize minimum,
                      QSize maximum);
