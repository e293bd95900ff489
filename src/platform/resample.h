#pragma once

#include "platform/bitmap.h"

#include <cstdint>
#include <vector>

// In-place size changes of 24- and 32-bit bitmaps, safe on any thread (each call has its own
// buffers; keeping other threads away from the bitmap is the caller's duty). They work on the
// rows counted from the bottom of the picture, which decides the odd row that halving drops and
// the rounding of the vertical filter.

// Averages 2 × 2 blocks (sum shifted right by 2, alpha included at 32 bits); an odd last column
// and the odd top row are dropped. Needs the right format and at least 2 × 2 pixels.
bool HalveBitmap24(Bitmap &bitmap);
bool HalveBitmap32(Bitmap &bitmap);

// Resizes with the separable filter Filter (0 to 15, see ResampleKernel) in 16.16 fixed point.
// Nothing happens for another format, an empty bitmap or target, the current size or another
// filter index; false then.
bool ResampleBitmap24(Bitmap &bitmap, int32_t width, int32_t height, uint8_t filter);
bool ResampleBitmap32(Bitmap &bitmap, int32_t width, int32_t height, uint8_t filter);

constexpr uint8_t kResampleFilterCount = 16;
// 12 is Spline36, the filter the program uses everywhere.
constexpr uint8_t kFilterSpline36 = 12;

// Value of kernel Filter at T and its support: 0 constant, 1 box, 2 triangle, 3 Hann, 4 Hamming,
// 5 Hermite, 6 bell, 7 Catmull-Rom, 8 cubic B-spline, 9 Spline16, 10 Mitchell-Netravali,
// 11 Gaussian, 12 Spline36, 13 sinc, 14 Lanczos3, 15 Blackman-windowed sinc.
double ResampleKernel(uint8_t filter, double t);
double ResampleKernelSupport(uint8_t filter);

// The weights of one axis: for destination index i, Taps pairs (source index, 16.16 weight)
// starting at i × Taps, a weight of 0 for a source index outside the picture, and the total of
// the weights (at least 1).
struct TContributors {
    int32_t Taps = 0;
    std::vector<int32_t> Index;
    std::vector<int32_t> Weight;
    std::vector<int32_t> Total;
};
TContributors BuildContributors(int32_t sourceSize, int32_t destSize, uint8_t filter);
