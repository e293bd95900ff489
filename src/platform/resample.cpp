#include "platform/resample.h"

#include "platform/row_threads.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <new>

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

    int32_t total() const { return total_; }
    int32_t half() const { return half_; }
    uint64_t factor() const { return factor_; }
    int shift() const { return shift_; }
    // Whether the product can be taken in 32 × 32-bit lanes.
    bool fitsLanes() const { return factor_ != 0 && factor_ <= UINT32_MAX; }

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

// Two 16-bit weights in one 32-bit value, the first in the low half, for _mm_madd_epi16.
inline uint32_t packWeights(int32_t first, int32_t second)
{
    return (static_cast<uint32_t>(first) & 0xFFFF) | (static_cast<uint32_t>(second) << 16);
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
            const uint32_t w = packWeights(range.weights[k], range.weights[k + 1]);
            acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_unpacklo_epi8(pair, zero),
                                                    _mm_set1_epi32(static_cast<int>(w))));
        }
        if (k < range.count) {
            const __m128i single = _mm_unpacklo_epi8(load(p), zero);
            const uint32_t w = packWeights(range.weights[k], 0);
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
        const __m128i w = _mm_set1_epi32(static_cast<int>(packWeights(weight0, weight1)));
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
// With AVX2 a row is first widened to 16-bit values laid out in pairs of neighbouring pixels
// (pixel 2j and 2j + 1 of channel 0, then of channel 1...), so that _mm256_madd_epi16 multiplies
// two pixels of four channels with a packed pair of weights straight from memory; the taps of a
// destination then cost two loads and one multiply per four pixels and no shuffles.
bool HasAvx2()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

constexpr int32_t kWideTaps = 8;
// 16-bit values of one pixel pair in a widened row.
constexpr int32_t kPairValues = 8;

struct TWideTaps {
    // Per destination: groups of eight taps from an even source pixel, each two registers of
    // packed weight pairs, taps 0 1 for four channels then 2 3, and 4 5 then 6 7.
    std::vector<uint32_t> Weights;
    std::vector<int32_t> First; // first weight of a destination in Weights
    std::vector<int32_t> Groups;
    std::vector<int32_t> Pair; // source pair of a destination's first group
    // Pairs of a widened row, including the zeros that the last groups read past the row.
    int32_t Pairs = 0;
};

TWideTaps wideTaps(const std::vector<TapRange> &ranges, int32_t width)
{
    TWideTaps taps;
    taps.Pairs = (width + 1) / 2;
    for (const TapRange &range : ranges) {
        // Starting at an even pixel puts a zero weight before an odd first tap.
        const int32_t lead = range.source & 1;
        const int32_t groups =
            range.count > 0 ? (lead + range.count + kWideTaps - 1) / kWideTaps : 0;
        taps.First.push_back(int32_t(taps.Weights.size()));
        taps.Groups.push_back(groups);
        taps.Pair.push_back(range.source / 2);
        const auto weight = [&](int32_t k) {
            k -= lead;
            return k >= 0 && k < range.count ? range.weights[k] : 0;
        };
        for (int32_t k = 0; k < groups * kWideTaps; k += 2)
            taps.Weights.insert(taps.Weights.end(), 4, packWeights(weight(k), weight(k + 1)));
        taps.Pairs = std::max(taps.Pairs, range.source / 2 + groups * kWideTaps / 2);
    }
    return taps;
}

// Whether a pass can take its sums in AVX2 lanes: 16-bit weights and totals small enough for
// the lanes' products, which they are whenever the weights fit.
bool wideLanes(bool narrow, const std::vector<TByteDivider> &toByte)
{
    return narrow && HasAvx2() &&
           std::all_of(toByte.begin(), toByte.end(), std::mem_fn(&TByteDivider::fitsLanes));
}

// Writes the pixels of Row into Wide in pairs; the values of channels a pixel lacks, of the
// missing partner of an odd last pixel and past the row stay as they are (zero).
template <int Channels>
__attribute__((target("avx2"))) void widenRow(const uint8_t *row, int32_t width, int16_t *wide)
{
    // Four pixels per step: pixel 0 and 1 of each channel, then 2 and 3; 0x80 gives a zero.
    alignas(16) int8_t order[16];
    for (int j = 0; j < 16; ++j) {
        const int pixel = (j >> 3) * 2 + (j & 1);
        const int channel = (j & 7) >> 1;
        order[j] = channel < Channels ? int8_t(pixel * Channels + channel) : int8_t(0x80);
    }
    const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i *>(order));
    int32_t x = 0;
    // A step reads 16 bytes, past its four pixels at three channels.
    for (; (x + 4) * Channels + (16 - 4 * Channels) <= width * Channels; x += 4) {
        const __m128i pixels =
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + x * Channels));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(wide + x * (kPairValues / 2)),
                            _mm256_cvtepu8_epi16(_mm_shuffle_epi8(pixels, mask)));
    }
    for (; x < width; ++x)
        for (int c = 0; c < Channels; ++c)
            wide[(x / 2) * kPairValues + 2 * c + (x & 1)] = row[x * Channels + c];
}

// The four sums of Sums as bytes, as Divider would give them one by one: clamped to the range
// in which its product is exact, which keeps the clamping to 0 and 255.
__attribute__((target("avx2"))) __m128i divideLanes(__m128i sums, const TByteDivider &divider)
{
    const __m128i n = _mm_min_epi32(
        _mm_max_epi32(_mm_add_epi32(sums, _mm_set1_epi32(divider.half())), _mm_setzero_si128()),
        _mm_set1_epi32(divider.total() * 256 - 1));
    const __m128i factor = _mm_set1_epi32(int32_t(divider.factor()));
    const __m128i shift = _mm_cvtsi32_si128(divider.shift());
    const __m128i even = _mm_srl_epi64(_mm_mul_epu32(n, factor), shift);
    const __m128i odd = _mm_srl_epi64(_mm_mul_epu32(_mm_srli_epi64(n, 32), factor), shift);
    return _mm_blend_epi16(even, _mm_slli_epi64(odd, 32), 0xCC);
}

template <int Channels>
__attribute__((target("avx2"))) void filterRowWide(const int16_t *wide, const TWideTaps &taps,
                                                   const std::vector<TByteDivider> &toByte,
                                                   uint8_t *out)
{
    const int32_t count = int32_t(taps.Groups.size());
    for (int32_t x = 0; x < count; ++x, out += Channels) {
        const int16_t *p = wide + size_t(taps.Pair[x]) * kPairValues;
        const uint32_t *w = taps.Weights.data() + taps.First[x];
        __m256i a = _mm256_setzero_si256();
        __m256i b = _mm256_setzero_si256();
        for (int32_t g = 0; g < taps.Groups[x]; ++g, p += 4 * kPairValues, w += 16) {
            a = _mm256_add_epi32(
                a, _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)),
                                     _mm256_loadu_si256(reinterpret_cast<const __m256i *>(w))));
            b = _mm256_add_epi32(
                b, _mm256_madd_epi16(
                       _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 2 * kPairValues)),
                       _mm256_loadu_si256(reinterpret_cast<const __m256i *>(w + 8))));
        }
        const __m256i ab = _mm256_add_epi32(a, b);
        const __m128i sums =
            _mm_add_epi32(_mm256_castsi256_si128(ab), _mm256_extracti128_si256(ab, 1));
        const __m128i words = divideLanes(sums, toByte[x]);
        const uint32_t bytes =
            uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packus_epi32(words, words), words)));
        std::memcpy(out, &bytes, Channels);
    }
}

// Adds Weights (a packed pair) times the 16 values at A and at B to Low (values 0-3 and 8-11)
// and High (4-7 and 12-15).
__attribute__((target("avx2"))) inline void
addColumns(const uint8_t *a, const uint8_t *b, uint32_t weights, __m256i &low, __m256i &high)
{
    const __m256i first =
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a)));
    const __m256i second =
        b ? _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(b)))
          : _mm256_setzero_si256();
    const __m256i w = _mm256_set1_epi32(int32_t(weights));
    low = _mm256_add_epi32(low, _mm256_madd_epi16(_mm256_unpacklo_epi16(first, second), w));
    high = _mm256_add_epi32(high, _mm256_madd_epi16(_mm256_unpackhi_epi16(first, second), w));
}

// One destination row of the vertical pass, 16 values of Columns at a time summed over all taps
// in registers. Rows holds the first tap's row; each further tap is Step bytes on. Pairs holds
// the tap weights packed in pairs. Needs at least 16 values.
__attribute__((target("avx2"))) void filterColumnsWide(const uint8_t *rows, ptrdiff_t step,
                                                       const std::vector<uint32_t> &pairs,
                                                       int32_t taps, size_t columns,
                                                       const TByteDivider &divider, uint8_t *out)
{
    for (size_t start = 0; start < columns; start += 16) {
        // The last block ends at the row's end, recomputing some values the same way.
        const size_t v = std::min(start, columns - 16);
        __m256i low = _mm256_setzero_si256();
        __m256i high = _mm256_setzero_si256();
        const uint8_t *p = rows + v;
        int32_t k = 0;
        for (; k + 1 < taps; k += 2, p += 2 * step)
            addColumns(p, p + step, pairs[k / 2], low, high);
        if (k < taps)
            addColumns(p, nullptr, pairs[k / 2], low, high);
        const __m128i first = _mm_packus_epi32(divideLanes(_mm256_castsi256_si128(low), divider),
                                               divideLanes(_mm256_castsi256_si128(high), divider));
        const __m128i second =
            _mm_packus_epi32(divideLanes(_mm256_extracti128_si256(low, 1), divider),
                             divideLanes(_mm256_extracti128_si256(high, 1), divider));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + v), _mm_packus_epi16(first, second));
    }
}
#endif

// Pictures above about a megapixel are resampled on several threads.
constexpr int64_t kThreadedPixels = 1000000;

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

    try {
        // Horizontal pass into rows of the new width, keeping the row order.
        const int32_t midStride = result.stride();
        // Every byte that the vertical pass reads is written first, so none is cleared.
        const std::unique_ptr<uint8_t[]> mid(new uint8_t[static_cast<size_t>(midStride) * height]);
        const TContributors across = BuildContributors(width, newWidth, filter);
        const std::vector<TapRange> columnRanges = tapRanges(across, newWidth);
        const bool narrowAcross = weightsFit16(across);
        const std::vector<TByteDivider> columnBytes = byteDividers(across.Total);
#if defined(__x86_64__)
        const bool wideRows = wideLanes(narrowAcross, columnBytes);
        const TWideTaps taps = wideRows ? wideTaps(columnRanges, width) : TWideTaps();
#endif
        const auto horizontal = [&](int32_t first, int32_t last) {
#if defined(__x86_64__)
            if (wideRows) {
                std::vector<int16_t> wide(size_t(taps.Pairs) * kPairValues);
                for (int32_t y = first; y < last; ++y) {
                    widenRow<Channels>(bitmap.scanLine(y), width, wide.data());
                    filterRowWide<Channels>(wide.data(), taps, columnBytes,
                                            mid.get() + static_cast<size_t>(y) * midStride);
                }
                return;
            }
#endif
            for (int32_t y = first; y < last; ++y) {
                const uint8_t *src = bitmap.scanLine(y);
                uint8_t *out = mid.get() + static_cast<size_t>(y) * midStride;
                for (int32_t x = 0; x < newWidth; ++x, out += Channels) {
                    int32_t sum[Channels];
                    sumTaps<Channels>(src + columnRanges[x].source * Channels, columnRanges[x],
                                      narrowAcross, sum);
                    for (int c = 0; c < Channels; ++c)
                        out[c] = columnBytes[x](sum[c]);
                }
            }
        };

        // Vertical pass; source and destination rows are indexed from the bottom.
        const TContributors down = BuildContributors(height, newHeight, filter);
        const std::vector<TapRange> rowRanges = tapRanges(down, newHeight);
        const bool narrowDown = weightsFit16(down);
        const std::vector<TByteDivider> rowBytes = byteDividers(down.Total);
        const size_t rowValues = static_cast<size_t>(newWidth) * Channels;
#if defined(__x86_64__)
        const bool wideColumns = wideLanes(narrowDown, rowBytes) && rowValues >= 16;
#endif
        const auto vertical = [&](int32_t first, int32_t last) {
            std::vector<int32_t> sums(rowValues);
            std::vector<uint32_t> pairs;
            for (int32_t y = first; y < last; ++y) {
                const TapRange range = rowRanges[y];
                const TByteDivider &divider = rowBytes[y];
                uint8_t *out = rowFromBottom(result.bits(), result.stride(), newHeight, y);
#if defined(__x86_64__)
                if (wideColumns) {
                    pairs.clear();
                    for (int32_t k = 0; k < range.count; k += 2)
                        pairs.push_back(packWeights(
                            range.weights[k], k + 1 < range.count ? range.weights[k + 1] : 0));
                    filterColumnsWide(rowFromBottom(mid.get(), midStride, height, range.source),
                                      -ptrdiff_t(midStride), pairs, range.count, rowValues, divider,
                                      out);
                    continue;
                }
#endif
                std::fill(sums.begin(), sums.end(), 0);
                for (int32_t k = 0; k < range.count; k += 2) {
                    const uint8_t *row0 =
                        rowFromBottom(mid.get(), midStride, height, range.source + k);
                    if (k + 1 < range.count) {
                        const uint8_t *row1 =
                            rowFromBottom(mid.get(), midStride, height, range.source + k + 1);
                        addRows(sums.data(), rowValues, row0, range.weights[k], row1,
                                range.weights[k + 1], narrowDown);
                    } else {
                        addRows(sums.data(), rowValues, row0, range.weights[k], row0, 0,
                                narrowDown);
                    }
                }
                for (size_t v = 0; v < rowValues; ++v)
                    out[v] = divider(sums[v]);
            }
        };

        // Large pictures spread their rows evenly over threads; each row is computed exactly as
        // on one thread, so the bytes do not depend on the split.
        const bool threaded = int64_t(width) * height > kThreadedPixels;
        if (!ShareRows(threaded, {{height, horizontal}, {newHeight, vertical}}))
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
