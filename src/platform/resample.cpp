#include "platform/resample.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{

constexpr double kPi = 3.14159265358979323846;

double sinc(double x)
{
    if (x == 0.0)
        return 1.0;
    const double px = kPi * x;
    return std::sin(px) / px;
}

// Rounds to nearest with halves to even, the processor's default mode.
int32_t roundEven(double value)
{
    return static_cast<int32_t>(std::nearbyint(value));
}

// Row y of the picture counted from the bottom.
inline uint8_t *rowFromBottom(uint8_t *bits, int32_t stride, int32_t height, int32_t y)
{
    return bits + static_cast<size_t>(height - 1 - y) * stride;
}

template <int Channels> bool halve(Bitmap &bitmap)
{
    const int32_t width = bitmap.width() / 2;
    const int32_t height = bitmap.height() / 2;
    if (width < 1 || height < 1)
        return false;
    Bitmap result(0, 0, bitmap.pixelFormat());
    if (!result.setSize(width, height))
        return false;
    const int32_t srcHeight = bitmap.height();
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t *a = rowFromBottom(bitmap.bits(), bitmap.stride(), srcHeight, 2 * y);
        const uint8_t *b = rowFromBottom(bitmap.bits(), bitmap.stride(), srcHeight, 2 * y + 1);
        uint8_t *out = rowFromBottom(result.bits(), result.stride(), height, y);
        for (int32_t x = 0; x < width; ++x) {
            for (int c = 0; c < Channels; ++c) {
                const int sum = a[c] + a[Channels + c] + b[c] + b[Channels + c];
                out[c] = static_cast<uint8_t>(sum >> 2);
            }
            a += 2 * Channels;
            b += 2 * Channels;
            out += Channels;
        }
    }
    bitmap = std::move(result);
    return true;
}

// The taps of each destination index narrowed to those from the first to the last non-zero
// weight; the zero weights between them add nothing, so sums are those of the full table. The
// source indexes of a destination's taps are consecutive.
struct TapRange {
    int32_t source = 0; // source index of the first tap kept
    const int32_t *weights = nullptr;
    int32_t count = 0;
};

std::vector<TapRange> tapRanges(const TContributors &table, int32_t destSize)
{
    std::vector<TapRange> ranges(static_cast<size_t>(destSize));
    for (int32_t i = 0; i < destSize; ++i) {
        const int32_t base = i * table.Taps;
        int32_t first = -1;
        int32_t last = -1;
        for (int32_t k = 0; k < table.Taps; ++k) {
            if (table.Weight[base + k] != 0) {
                if (first < 0)
                    first = k;
                last = k;
            }
        }
        if (first >= 0)
            ranges[i] = {table.Index[base + first], table.Weight.data() + base + first,
                         last - first + 1};
    }
    return ranges;
}

inline uint8_t finish(int32_t sum, int32_t total)
{
    const int32_t value = (sum + total / 2) / total;
    return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

// The passes are exact integer sums, so any order of adding gives the same bytes. When every
// weight fits in 16 bits (always when shrinking to less than half) two taps are multiplied and
// added at once with SSE2.
bool weightsFit16(const TContributors &table)
{
    return std::all_of(table.Weight.begin(), table.Weight.end(),
                       [](int32_t w) { return w >= -32768 && w <= 32767; });
}

template <int Channels>
inline void sumTaps(const uint8_t *p, const TapRange &range, bool narrow, int32_t *sum)
{
#if defined(__SSE2__)
    if (narrow) {
        const __m128i zero = _mm_setzero_si128();
        __m128i acc = zero;
        // Channels bytes of a pixel in the low lanes; never reads past the pixel.
        auto load = [](const uint8_t *q) {
            uint32_t v;
            if constexpr (Channels == 4)
                std::memcpy(&v, q, 4);
            else
                v = q[0] | (q[1] << 8) | (q[2] << 16);
            return _mm_cvtsi32_si128(static_cast<int>(v));
        };
        int32_t k = 0;
        for (; k + 1 < range.count; k += 2, p += 2 * Channels) {
            const __m128i pair = _mm_unpacklo_epi8(load(p), load(p + Channels));
            const uint32_t w = (static_cast<uint32_t>(range.weights[k]) & 0xFFFF) |
                               (static_cast<uint32_t>(range.weights[k + 1]) << 16);
            acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_unpacklo_epi8(pair, zero),
                                                    _mm_set1_epi32(static_cast<int>(w))));
        }
        if (k < range.count) {
            const __m128i single = _mm_unpacklo_epi8(load(p), zero);
            const uint32_t w = static_cast<uint32_t>(range.weights[k]) & 0xFFFF;
            acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_unpacklo_epi8(single, zero),
                                                    _mm_set1_epi32(static_cast<int>(w))));
        }
        alignas(16) int32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i *>(lanes), acc);
        for (int c = 0; c < Channels; ++c)
            sum[c] = lanes[c];
        return;
    }
#endif
    (void)narrow;
    for (int c = 0; c < Channels; ++c)
        sum[c] = 0;
    for (int32_t k = 0; k < range.count; ++k, p += Channels) {
        const int32_t w = range.weights[k];
        for (int c = 0; c < Channels; ++c)
            sum[c] += w * p[c];
    }
}

// Adds Weight × Row to Sums for Count values; with two rows, Weight0 × Row0 + Weight1 × Row1.
inline void addRows(int32_t *sums, size_t count, const uint8_t *row0, int32_t weight0,
                    const uint8_t *row1, int32_t weight1, bool narrow)
{
    size_t v = 0;
#if defined(__SSE2__)
    if (narrow) {
        const __m128i zero = _mm_setzero_si128();
        const uint32_t packed =
            (static_cast<uint32_t>(weight0) & 0xFFFF) | (static_cast<uint32_t>(weight1) << 16);
        const __m128i w = _mm_set1_epi32(static_cast<int>(packed));
        for (; v + 8 <= count; v += 8) {
            const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(row0 + v));
            const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(row1 + v));
            const __m128i pairs = _mm_unpacklo_epi8(a, b);
            auto *target = reinterpret_cast<__m128i *>(sums + v);
            _mm_storeu_si128(target,
                             _mm_add_epi32(_mm_loadu_si128(target),
                                           _mm_madd_epi16(_mm_unpacklo_epi8(pairs, zero), w)));
            _mm_storeu_si128(target + 1,
                             _mm_add_epi32(_mm_loadu_si128(target + 1),
                                           _mm_madd_epi16(_mm_unpackhi_epi8(pairs, zero), w)));
        }
    }
#endif
    (void)narrow;
    for (; v < count; ++v)
        sums[v] += weight0 * row0[v] + weight1 * row1[v];
}

// Pictures above about a megapixel are resampled on several threads.
constexpr int64_t kThreadedPixels = 1000000;

// Runs work over [0, rows) in one piece, or in even pieces on up to one thread per core. False
// when a piece failed for want of memory.
template <class Work> bool ForRowRanges(int32_t rows, bool threaded, const Work &work)
{
    const int32_t pieces =
        threaded ? std::clamp<int32_t>(int32_t(std::thread::hardware_concurrency()), 1, 8) : 1;
    if (pieces == 1 || rows < pieces) {
        work(0, rows);
        return true;
    }
    std::atomic<bool> failed{false};
    const auto run = [&](int32_t first, int32_t last) {
        try {
            work(first, last);
        } catch (const std::bad_alloc &) {
            failed = true;
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(size_t(pieces - 1));
    for (int32_t i = 1; i < pieces; ++i) {
        const int32_t first = int32_t(int64_t(rows) * i / pieces);
        const int32_t last = int32_t(int64_t(rows) * (i + 1) / pieces);
        try {
            threads.emplace_back(run, first, last);
        } catch (const std::system_error &) {
            run(first, last); // no thread to be had: this one does the piece
        }
    }
    run(0, int32_t(int64_t(rows) / pieces));
    for (std::thread &thread : threads)
        thread.join();
    return !failed;
}

template <int Channels>
bool resample(Bitmap &bitmap, int32_t newWidth, int32_t newHeight, uint8_t filter)
{
    if (bitmap.empty() || newWidth <= 0 || newHeight <= 0 || filter >= kResampleFilterCount)
        return false;
    if (newWidth == bitmap.width() && newHeight == bitmap.height())
        return false;
    const int32_t width = bitmap.width();
    const int32_t height = bitmap.height();
    Bitmap result(0, 0, bitmap.pixelFormat());
    if (!result.setSize(newWidth, newHeight))
        return false;

    // Large pictures spread their rows evenly over threads; each row is computed exactly as on
    // one thread, so the bytes do not depend on the split.
    const bool threaded = int64_t(width) * height > kThreadedPixels;
    try {
        // Horizontal pass into rows of the new width, keeping the row order.
        const int32_t midStride = result.stride();
        std::vector<uint8_t> mid(static_cast<size_t>(midStride) * height);
        {
            const TContributors table = BuildContributors(width, newWidth, filter);
            const std::vector<TapRange> ranges = tapRanges(table, newWidth);
            const bool narrow = weightsFit16(table);
            ForRowRanges(height, threaded, [&](int32_t first, int32_t last) {
                for (int32_t y = first; y < last; ++y) {
                    const uint8_t *src = bitmap.scanLine(y);
                    uint8_t *out = mid.data() + static_cast<size_t>(y) * midStride;
                    for (int32_t x = 0; x < newWidth; ++x, out += Channels) {
                        int32_t sum[Channels];
                        sumTaps<Channels>(src + ranges[x].source * Channels, ranges[x], narrow,
                                          sum);
                        const int32_t total = table.Total[x];
                        for (int c = 0; c < Channels; ++c)
                            out[c] = finish(sum[c], total);
                    }
                }
            });
        }

        // Vertical pass; source and destination rows are indexed from the bottom.
        const TContributors table = BuildContributors(height, newHeight, filter);
        const std::vector<TapRange> ranges = tapRanges(table, newHeight);
        const bool narrow = weightsFit16(table);
        const size_t rowValues = static_cast<size_t>(newWidth) * Channels;
        const bool vertical = ForRowRanges(newHeight, threaded, [&](int32_t first, int32_t last) {
            std::vector<int32_t> sums(rowValues);
            for (int32_t y = first; y < last; ++y) {
                std::fill(sums.begin(), sums.end(), 0);
                const TapRange range = ranges[y];
                for (int32_t k = 0; k < range.count; k += 2) {
                    const uint8_t *row0 =
                        rowFromBottom(mid.data(), midStride, height, range.source + k);
                    if (k + 1 < range.count) {
                        const uint8_t *row1 =
                            rowFromBottom(mid.data(), midStride, height, range.source + k + 1);
                        addRows(sums.data(), rowValues, row0, range.weights[k], row1,
                                range.weights[k + 1], narrow);
                    } else {
                        addRows(sums.data(), rowValues, row0, range.weights[k], row0, 0, narrow);
                    }
                }
                const int32_t total = table.Total[y];
                uint8_t *out = rowFromBottom(result.bits(), result.stride(), newHeight, y);
                for (size_t v = 0; v < rowValues; ++v)
                    out[v] = finish(sums[v], total);
            }
        });
        if (!vertical)
            return false;
    } catch (const std::bad_alloc &) {
        return false;
    }
    bitmap = std::move(result);
    return true;
}

} // namespace

double ResampleKernelSupport(uint8_t filter)
{
    static constexpr double supports[kResampleFilterCount] = {0, 0.5, 1, 1, 1, 1, 1.5, 2,
                                                              2, 2,   2, 2, 3, 3, 3,   3};
    return filter < kResampleFilterCount ? supports[filter] : 0.0;
}

double ResampleKernel(uint8_t filter, double t)
{
    const double x = std::fabs(t);
    switch (filter) {
    case 0:
        return 1.0;
    case 1:
        return x <= 0.5 ? 1.0 : 0.0;
    case 2:
        return x < 1 ? 1 - x : 0.0;
    case 3:
        return x < 1 ? 0.5 + 0.5 * std::cos(kPi * x) : 0.0;
    case 4:
        return x < 1 ? 0.54 + 0.46 * std::cos(kPi * x) : 0.0;
    case 5:
        return x < 1 ? (2 * x - 3) * x * x + 1 : 0.0;
    case 6:
        if (x < 0.5)
            return 0.75 - x * x;
        if (x < 1.5)
            return 0.5 * (x - 1.5) * (x - 1.5);
        return 0.0;
    case 7:
        if (x < 1)
            return (x * x * (3 * x - 5) + 2) / 2;
        if (x < 2)
            return (x * (x * (5 - x) - 8) + 4) / 2;
        return 0.0;
    case 8:
        if (x < 1)
            return (3 * x * x * (x - 2) + 4) / 6;
        if (x < 2)
            return -(x * (x * (x - 6) + 12) - 8) / 6;
        return 0.0;
    case 9:
        if (x < 1)
            return ((x - 9.0 / 5.0) * x - 1.0 / 5.0) * x + 1;
        if (x < 2) {
            const double u = x - 1;
            return ((-1.0 / 3.0 * u + 4.0 / 5.0) * u - 7.0 / 15.0) * u;
        }
        return 0.0;
    case 10:
        if (x < 1)
            return x * x * (7.0 / 6.0 * x - 2) + 8.0 / 9.0;
        if (x < 2)
            return x * (x * (-7.0 / 18.0 * x + 2) - 10.0 / 3.0) + 16.0 / 9.0;
        return 0.0;
    case 11:
        return x < 2 ? std::exp(-8 * (x / 2) * (x / 2)) * 0.7978845608028654 : 0.0;
    case 12:
        if (x < 1)
            return ((13.0 / 11.0 * x - 453.0 / 209.0) * x - 3.0 / 209.0) * x + 1;
        if (x < 2) {
            const double u = x - 1;
            return ((-6.0 / 11.0 * u + 270.0 / 209.0) * u - 156.0 / 209.0) * u;
        }
        if (x < 3) {
            const double v = x - 2;
            return ((1.0 / 11.0 * v - 45.0 / 209.0) * v + 26.0 / 209.0) * v;
        }
        return 0.0;
    case 13:
        return x < 3 ? sinc(x) : 0.0;
    case 14:
        return x < 3 ? sinc(x) * sinc(x / 3) : 0.0;
    case 15:
        return x < 3 ? sinc(x) *
                           (0.42 + 0.5 * std::cos(kPi * x / 3) + 0.08 * std::cos(2 * kPi * x / 3))
                     : 0.0;
    default:
        return 0.0;
    }
}

TContributors BuildContributors(int32_t sourceSize, int32_t destSize, uint8_t filter)
{
    TContributors table;
    if (sourceSize <= 0 || destSize <= 0 || filter >= kResampleFilterCount)
        return table;
    const double scale = static_cast<double>(destSize) / sourceSize;
    const double support = ResampleKernelSupport(filter);
    const double width = scale < 1 ? support / scale : support;
    table.Taps = 2 * static_cast<int32_t>(std::trunc(width)) + 1;
    const size_t entries = static_cast<size_t>(table.Taps) * destSize;
    table.Index.resize(entries);
    table.Weight.resize(entries);
    table.Total.resize(static_cast<size_t>(destSize));
    for (int32_t i = 0; i < destSize; ++i) {
        const double center = i / scale - (1 - 1 / scale) * 0.5;
        const int32_t first =
            table.Taps == 1 ? roundEven(center) : static_cast<int32_t>(std::ceil(center - width));
        int32_t total = 0;
        for (int32_t k = 0; k < table.Taps; ++k) {
            const int32_t j = first + k;
            const size_t at = static_cast<size_t>(i) * table.Taps + k;
            table.Index[at] = j;
            int32_t weight = 0;
            if (j >= 0 && j <= sourceSize - 1) {
                weight =
                    scale < 1
                        ? roundEven(ResampleKernel(filter, (center - j) * scale) * scale * 65536)
                        : roundEven(ResampleKernel(filter, center - j) * 65536);
            }
            table.Weight[at] = weight;
            total += weight;
        }
        table.Total[i] = total < 1 ? 1 : total;
    }
    return table;
}

bool HalveBitmap24(Bitmap &bitmap)
{
    return bitmap.pixelFormat() == pf24bit && halve<3>(bitmap);
}

bool HalveBitmap32(Bitmap &bitmap)
{
    return bitmap.pixelFormat() == pf32bit && halve<4>(bitmap);
}

bool ResampleBitmap24(Bitmap &bitmap, int32_t width, int32_t height, uint8_t filter)
{
    return bitmap.pixelFormat() == pf24bit && resample<3>(bitmap, width, height, filter);
}

bool ResampleBitmap32(Bitmap &bitmap, int32_t width, int32_t height, uint8_t filter)
{
    return bitmap.pixelFormat() == pf32bit && resample<4>(bitmap, width, height, filter);
}
