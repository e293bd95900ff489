#pragma once

#include <QSize>

#include <cstdint>

// Every pixel size in the interface is written for 96 DPI and converted here where it is used.
// Safe on any thread.

// A × B / C with an exact 64-bit intermediate, rounded half away from zero. −1 when C is 0 or
// the result does not fit in 32 bits (callers can't tell that from a true −1; none needs to).
int32_t MulDivRound(int32_t a, int32_t b, int32_t c);

// N × the screen's pixels per inch / 96. Results for 1..1000 are remembered at their first use
// and keep the DPI of that moment; other arguments are computed on every call.
int32_t ScaleByDpi(int32_t n);

// A size written for 96 DPI at PPI, each side rounded as MulDivRound rounds; a side too large for
// the result stays the largest there is, and a side of 0 or less stays as it is. Pictures count
// their own pixels as such a size.
QSize ScaleSizeByDpi(QSize size, int32_t ppi);

// The screen's logical pixels per inch, read from the primary screen once (96 without one).
int32_t ScreenPixelsPerInch();

// Replaces the screen's value, for tests and for a DPI given on the command line. Values already
// remembered by ScaleByDpi are kept.
void SetScreenPixelsPerInch(int32_t ppi);

// Forgets every remembered ScaleByDpi result, so that the next calls use the current DPI.
void ClearDpiCache();
