/*
 * Computes the photo window's layout from plain sizes, without touching a widget. A picture passes
 * through PhotoFittedSize and PhotoWindowSize to PhotoCentredPos; the control rectangles start
 * from PhotoInnerRect, so the frame's margins enter them in one place.
 */
#include "conversation/photo_geometry.h"

#include "foundation/picture_files.h"
#include "platform/dpi_scale.h"

#include <algorithm>

QSize PhotoFittedSize(QSize picture, const std::optional<QRect> &monitor, int32_t ppi)
{
    if (picture.width() <= 0 || picture.height() <= 0)
        return QSize(0, 0);
    const QSize scaled = ScaleSizeByDpi(picture, ppi);
    int32_t w = scaled.width();
    int32_t h = scaled.height();
    // FitSize changes both sides, so the height test sees the reduced height. On a 1920 by 1080
    // monitor, 3000 by 2000 becomes 1920 by 1280 and then 1620 by 1080.
    if (monitor && monitor->width() < w)
        FitSize(monitor->width(), w, h, false);
    if (monitor && monitor->height() < h)
        FitSize(monitor->height(), w, h, false);
    return QSize(w, h);
}

QSize PhotoWindowSize(QSize fitted, const std::optional<QRect> &monitor, bool maximized,
                      const TPhotoFrame &frame)
{
    QSize size;
    if (maximized)
        size = monitor ? QSize(monitor->width() + 2 * frame.MX, monitor->height() + 2 * frame.MY)
                       : QSize(0, 0);
    else
        size = QSize(fitted.width() + 2 * frame.MX, fitted.height() + 2 * frame.MY);
    // Also gives a usable window when there is no picture or no monitor and the size is still 0.
    return QSize(std::max(size.width(), frame.MinSide), std::max(size.height(), frame.MinSide));
}

QPoint PhotoCentredPos(const QRect &monitor, QSize window)
{
    // Starting from the monitor's own corner keeps the window on it: left 1920, width 1920 and a
    // window width of 800 give 2480.
    return QPoint(monitor.left() + monitor.width() / 2 - window.width() / 2,
                  monitor.top() + monitor.height() / 2 - window.height() / 2);
}

QRect PhotoInnerRect(QSize client, const TPhotoFrame &frame)
{
    return QRect(QPoint(0, 0), client).adjusted(frame.MX, frame.MY, -frame.MX, -frame.MY);
}

QRect PhotoInfoBarRect(QSize client, const TPhotoFrame &frame, bool local)
{
    const QRect inner = PhotoInnerRect(client, frame);
    const QRect bar(inner.left(), inner.top(), inner.width(), frame.S);
    return local ? bar.translated(-bar.topLeft()) : bar;
}

std::array<QRect, 3> PhotoBarButtonRects(QSize client, const TPhotoFrame &frame, bool local)
{
    const QRect bar = PhotoInfoBarRect(client, frame, local);
    const int s = frame.S;
    // QRect::right() is one less than left plus width, so the edge is added up here. A bar 600
    // wide at 0 with 60-pixel buttons puts them at 420, 480 and 540.
    const int right = bar.left() + bar.width();
    return {QRect(right - 3 * s, bar.top(), s, s), QRect(right - 2 * s, bar.top(), s, s),
            QRect(right - s, bar.top(), s, s)};
}

std::array<QRect, 2> PhotoArrowRects(QSize client, const TPhotoFrame &frame, bool maximized)
{
    const QRect inner = PhotoInnerRect(client, frame);
    const int s = frame.S;
    const int right = inner.left() + inner.width();
    if (maximized) {
        const int top = inner.top() + s;
        const int height = inner.top() + inner.height() - top;
        return {QRect(inner.left(), top, s, height), QRect(right - s, top, s, height)};
    }
    const int top = inner.top() + inner.height() / 2 - s / 2;
    return {QRect(inner.left(), top, s, s), QRect(right - s, top, s, s)};
}
