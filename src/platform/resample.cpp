#include "platform/resample.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include <QThreadPool>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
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

// Turns a weighted sum into a byte as (Sum + Total / 2) / Total clamped to 0..255 would, with a
// multiplication in place of the division, which dominated the passes. Between 0 and 256 × Total
// the product with Factor = ceil(2^Shift / Total) is exact: its error times the numerator stays
// below 256 × Total² <= 2^Shift.
class TByteDivider
{
public:
    explicit TByteDivider(int32_t total) : total_(total), half_(total / 2)
    {
        const int bits = std::bit_width(static_cast<uint32_t>(total));
        if (bits <= 23) {
            shift_ = 8 + 2 * bits;
            factor_ = ((uint64_t(1) << shift_) + uint64_t(total) - 1) / uint64_t(total);
        }
    }

    uint8_t operator()(int32_t sum) const
    {
        const int64_t n = int64_t(sum) + half_;
        if (n < total_)
            return 0;
        if (n >= int64_t(total_) * 256)
            return 255;
        return static_cast<uint8_t>(factor_ ? (uint64_t(n) * factor_) >> shift_ : n / total_);
    }

private:
    int32_t total_;
    int32_t half_;
    uint64_t factor_ = 0; // 0: too large a total, divided
    int shift_ = 0;
};

std::vector<TByteDivider> byteDividers(const std::vector<int32_t> &totals)
{
    return std::vector<TByteDivider>(totals.begin(), totals.end());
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

#if defined(__x86_64__)
// With AVX2 a destination pixel's horizontal sum takes eight taps per step: each half of a
// register holds four source pixels, shuffled into pairs of 16-bit values (pixel 0 and 1 of a
// channel, then 2 and 3) that _mm256_madd_epi16 multiplies with a packed pair of weights.
bool HasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

constexpr int32_t kWideTaps = 8;
// Bytes one step may read beyond its eight pixels (a 16-byte load for the upper half).
constexpr int32_t kWideOverread = 16;

struct TWideTaps {
    // Per destination: groups of eight taps, each two registers of eight packed weight pairs.
    std::vector<uint32_t> Weights;
    std::vector<int32_t> First; // first weight of a destination in Weights
    std::vector<int32_t> Groups;
    // Destinations from here on read their source from a copy of the row's end followed by
    // zeros, as their last step would read past the row.
    int32_t TailDest = 0;
    int32_t TailSource = 0; // first source pixel of that copy
};

TWideTaps wideTaps(const std::vector<TapRange> &ranges, int32_t width, int channels)
{
    TWideTaps taps;
    const int32_t count = int32_t(ranges.size());
    taps.TailDest = count;
    taps.TailSource = width;
    for (int32_t x = 0; x < count; ++x) {
        const TapRange &range = ranges[x];
        const int32_t groups = (range.count + kWideTaps - 1) / kWideTaps;
        taps.First.push_back(int32_t(taps.Weights.size()));
        taps.Groups.push_back(groups);
        const auto weight = [&](int32_t k) {
            return k < range.count ? static_cast<uint32_t>(range.weights[k]) & 0xFFFF : 0u;
        };
        for (int32_t g = 0; g < groups; ++g) {
            // Register A pairs taps 0 1 (low half) and 4 5 (high half), register B 2 3 and 6 7.
            for (int32_t pair : {0, 4, 2, 6}) {
                const int32_t k = g * kWideTaps + pair;
                const uint32_t packed = weight(k) | (weight(k + 1) << 16);
                taps.Weights.insert(taps.Weights.end(), 4, packed);
            }
        }
        const int64_t readEnd =
            int64_t(range.source + groups * kWideTaps) * channels + kWideOverread;
        if (groups > 0 && readEnd > int64_t(width) * channels && taps.TailDest == count) {
            taps.TailDest = x;
        }
        if (x >= taps.TailDest && groups > 0)
            taps.TailSource = std::min(taps.TailSource, range.source);
    }
    return taps;
}

// Bytes of pixel 0 or 2 (Base) and the next one per 16-bit value: c0 of both, c1 of both...;
// 0x80 gives a zero byte.
template <int Channels> __attribute__((target("avx2"))) __m256i pairMask(int base)
{
    alignas(32) int8_t mask[32];
    for (int half = 0; half < 2; ++half) {
        for (int j = 0; j < 8; ++j) {
            const int pixel = base + (j & 1);
            const int channel = j >> 1;
            mask[half * 16 + 2 * j] =
                channel < Channels ? int8_t(pixel * Channels + channel) : int8_t(0x80);
            mask[half * 16 + 2 * j + 1] = int8_t(0x80);
        }
    }
    return _mm256_load_si256(reinterpret_cast<const __m256i *>(mask));
}

template <int Channels>
__attribute__((target("avx2"))) void
filterRowWide(const uint8_t *row, const uint8_t *tail, const std::vector<TapRange> &ranges,
              const TWideTaps &taps, const std::vector<TByteDivider> &toByte, uint8_t *out)
{
    const __m256i maskA = pairMask<Channels>(0);
    const __m256i maskB = pairMask<Channels>(2);
    const int32_t count = int32_t(ranges.size());
    for (int32_t x = 0; x < count; ++x, out += Channels) {
        // A destination without taps before the tail's source reads nothing.
        const int32_t source = ranges[x].source;
        const uint8_t *p = x < taps.TailDest || source < taps.TailSource
                               ? row + size_t(source) * Channels
                               : tail + size_t(source - taps.TailSource) * Channels;
        const uint32_t *w = taps.Weights.data() + taps.First[x];
        __m256i acc = _mm256_setzero_si256();
        for (int32_t g = 0; g < taps.Groups[x]; ++g, p += kWideTaps * Channels, w += 16) {
            const __m256i pixels = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))),
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 4 * Channels)), 1);
            const __m256i a =
                _mm256_madd_epi16(_mm256_shuffle_epi8(pixels, maskA),
                                  _mm256_loadu_si256(reinterpret_cast<const __m256i *>(w)));
            const __m256i b =
                _mm256_madd_epi16(_mm256_shuffle_epi8(pixels, maskB),
                                  _mm256_loadu_si256(reinterpret_cast<const __m256i *>(w + 8)));
            acc = _mm256_add_epi32(acc, _mm256_add_epi32(a, b));
        }
        alignas(16) int32_t sum[4];
        _mm_store_si128(
            reinterpret_cast<__m128i *>(sum),
            _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1)));
        for (int c = 0; c < Channels; ++c)
            out[c] = toByte[x](sum[c]);
    }
}
#endif

// Pictures above about a megapixel are resampled on several threads.
constexpr int64_t kThreadedPixels = 1000000;

// The threads that share the rows of large pictures; they stay a while after their last piece,
// so a run of pictures does not start threads for each one.
QThreadPool &rowPool()
{
    static QThreadPool pool;
    static std::once_flag sized;
    std::call_once(sized, [] {
        pool.setMaxThreadCount(std::clamp<int>(int(std::thread::hardware_concurrency()), 1, 8));
    });
    return pool;
}

constexpr int32_t kPiecesPerThread = 4;

// Runs work over [0, rows) in one piece, or in even pieces shared by the calling thread and
// the pool. Each piece is claimed once, by whichever thread comes first, so the call finishes
// even when the pool has no thread to spare. False when a piece failed for want of memory.
template <class Work> bool ForRowRanges(int32_t rows, bool threaded, const Work &work)
{
    // Threads woken late still find pieces left, and the calling thread does not end up doing
    // a late thread's whole share after its own.
    const int32_t helpers = threaded ? rowPool().maxThreadCount() - 1 : 0;
    const int32_t pieces = helpers > 0 ? (helpers + 1) * kPiecesPerThread : 1;
    if (pieces <= 1 || rows < pieces) {
        work(0, rows);
        return true;
    }
    // Shared with pool tasks that may start only after the call returned; such a task finds
    // every piece claimed and never reaches the work.
    struct Shared {
        std::atomic<int32_t> next{0};
        std::atomic<bool> failed{false};
        std::mutex mutex;
        std::condition_variable finished;
        int32_t done = 0;
        std::function<void(int32_t, int32_t)> work;
    };
    auto shared = std::make_shared<Shared>();
    shared->work = [&work](int32_t first, int32_t last) { work(first, last); };
    const auto runPieces = [rows, pieces](Shared &s) {
        for (int32_t i; (i = s.next.fetch_add(1)) < pieces;) {
            try {
                s.work(int32_t(int64_t(rows) * i / pieces),
                       int32_t(int64_t(rows) * (i + 1) / pieces));
            } catch (const std::bad_alloc &) {
                s.failed = true;
            }
            std::lock_guard lock(s.mutex);
            if (++s.done == pieces)
                s.finished.notify_all();
        }
    };
    for (int32_t i = 0; i < helpers; ++i)
        rowPool().start([shared, runPieces] { runPieces(*shared); });
    runPieces(*shared);
    std::unique_lock lock(shared->mutex);
    shared->finished.wait(lock, [&] { return shared->done == pieces; });
    return !shared->failed;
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
        // Every byte that the vertical pass reads is written first, so none is cleared.
        const std::unique_ptr<uint8_t[]> mid(new uint8_t[static_cast<size_t>(midStride) * height]);
        {
            const TContributors table = BuildContributors(width, newWidth, filter);
            const std::vector<TapRange> ranges = tapRanges(table, newWidth);
            const bool narrow = weightsFit16(table);
            const std::vector<TByteDivider> toByte = byteDividers(table.Total);
#if defined(__x86_64__)
            if (narrow && HasAvx2()) {
                const TWideTaps taps = wideTaps(ranges, width, Channels);
                const size_t tailBytes = size_t(width - taps.TailSource) * Channels +
                                         kWideTaps * Channels + kWideOverread;
                ForRowRanges(height, threaded, [&](int32_t first, int32_t last) {
                    std::vector<uint8_t> tail(tailBytes);
                    for (int32_t y = first; y < last; ++y) {
                        const uint8_t *row = bitmap.scanLine(y);
                        std::memcpy(tail.data(), row + size_t(taps.TailSource) * Channels,
                                    size_t(width - taps.TailSource) * Channels);
                        filterRowWide<Channels>(row, tail.data(), ranges, taps, toByte,
                                                mid.get() + static_cast<size_t>(y) * midStride);
                    }
                });
            } else
#endif
                ForRowRanges(height, threaded, [&](int32_t first, int32_t last) {
                    for (int32_t y = first; y < last; ++y) {
                        const uint8_t *src = bitmap.scanLine(y);
                        uint8_t *out = mid.get() + static_cast<size_t>(y) * midStride;
                        for (int32_t x = 0; x < newWidth; ++x, out += Channels) {
                            int32_t sum[Channels];
                            sumTaps<Channels>(src + ranges[x].source * Channels, ranges[x], narrow,
                                              sum);
                            for (int c = 0; c < Channels; ++c)
                                out[c] = toByte[x](sum[c]);
                        }
                    }
                });
        }

        // Vertical pass; source and destination rows are indexed from the bottom.
        const TContributors table = BuildContributors(height, newHeight, filter);
        const std::vector<TapRange> ranges = tapRanges(table, newHeight);
        const bool narrow = weightsFit16(table);
        const std::vector<TByteDivider> toByte = byteDividers(table.Total);
        const size_t rowValues = static_cast<size_t>(newWidth) * Channels;
        const bool vertical = ForRowRanges(newHeight, threaded, [&](int32_t first, int32_t last) {
            std::vector<int32_t> sums(rowValues);
            for (int32_t y = first; y < last; ++y) {
                std::fill(sums.begin(), sums.end(), 0);
                const TapRange range = ranges[y];
                for (int32_t k = 0; k < range.count; k += 2) {
                    const uint8_t *row0 =
                        rowFromBottom(mid.get(), midStride, height, range.source + k);
                    if (k + 1 < range.count) {
                        const uint8_t *row1 =
                            rowFromBottom(mid.get(), midStride, height, range.source + k + 1);
                        addRows(sums.data(), rowValues, row0, range.weights[k], row1,
                                range.weights[k + 1], narrow);
                    } else {
                        addRows(sums.data(), rowValues, row0, range.weights[k], row0, 0, narrow);
                    }
                }
                const TByteDivider &divider = toByte[y];
                uint8_t *out = rowFromBottom(result.bits(), result.stride(), newHeight, y);
                for (size_t v = 0; v < rowValues; ++v)
                    out[v] = divider(sums[v]);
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
