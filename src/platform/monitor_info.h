#pragma once

#include <cstdint>

class QScreen;

// Width of a monitor in device pixels; 0 without one.
int32_t MonitorPixelWidth(const QScreen *screen);
