#pragma once

#include <QList>
#include <QRect>

#include <cstdint>

class QScreen;
class QWidget;

// Width of a monitor in device pixels; 0 without one.
int32_t MonitorPixelWidth(const QScreen *screen);

// The monitor a window belongs to, as an index into the monitors' rectangles: the one holding
// the largest part of the window, else the one nearest to it; -1 without monitors.
int MonitorOfRect(const QList<QRect> &monitors, const QRect &window);
// The monitor of a window's top-level window by the same rule; null without monitors.
QScreen *MonitorOfWindow(const QWidget *window);
