#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include <array>
#include <cstdint>
#include <optional>

// The photo window's size, place and control rectangles as functions of the picture, the main
// window's monitor (full bounds, in desktop coordinates) and the frame's metrics, so that every
// monitor layout can be checked without a desktop.

struct TPhotoFrame {
    int32_t MX = 0;      // shadow frame, left and right
    int32_t MY = 0;      // shadow frame, top and bottom
    int32_t S = 0;       // side of every button and height of the info bar
    int32_t MinSide = 0; // least window width and height
};

// The picture at its size in 96-DPI pixels scaled to PPI, like every other size of the window,
// so that the info bar over it has the room it has at 96 DPI; then reduced, ratio kept, until it
// fits the monitor's width and then its height. The scaled size without a monitor; (0, 0)
// without a picture.
QSize PhotoFittedSize(QSize picture, const std::optional<QRect> &monitor, int32_t ppi);

// The window's size: the fitted picture inside the frame, or in maximized mode the monitor
// itself; each side at least MinSide.
QSize PhotoWindowSize(QSize fitted, const std::optional<QRect> &monitor, bool maximized,
                      const TPhotoFrame &frame);

// The top-left corner that centres a window of that size on the monitor.
QPoint PhotoCentredPos(const QRect &monitor, QSize window);

// Rectangles in client coordinates of a window of the given size.
QRect PhotoInnerRect(QSize client, const TPhotoFrame &frame);
// Local: moved to (0, 0), for drawing into the bar's own bitmap.
QRect PhotoInfoBarRect(QSize client, const TPhotoFrame &frame, bool local);
// Menu, maximize and close, from left to right at the bar's right end.
std::array<QRect, 3> PhotoBarButtonRects(QSize client, const TPhotoFrame &frame, bool local);
// Previous and next: squares centred on the inner area's sides, or in maximized mode strips
// from under the info bar to the bottom.
std::array<QRect, 2> PhotoArrowRects(QSize client, const TPhotoFrame &frame, bool maximized);
