/*
 * Converts lengths written for 96 DPI into screen pixels with exact integer arithmetic. The
 * screen's value is read on first need and kept in one atomic; small results are kept in a table
 * of atomics beside it, and no lock ties the two together. To make a new screen value apply
 * everywhere, set it first and clear the table afterwards.
 */
#include "platform/dpi_scale.h"

#include <QGuiApplication>
#include <QScreen>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace
{

constexpr int32_t kCachedMax = 1000;

// 0 means "not computed yet"; every writer stores the same value, so relaxed order suffices.
std::atomic<uint16_t> DpiCache[kCachedMax + 1];

// 0 means "not read yet"; every value stored here is positive.
std::atomic<int32_t> screenPpi{0};

int32_t readScreenPpi()
{
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr) {
        if (const QScreen *screen = QGuiApplication::primaryScreen()) {
            const int32_t ppi = static_cast<int32_t>(std::lround(screen->logicalDotsPerInch()));
            if (ppi > 0)
                return ppi;
        }
    }
    return 96;
}

} // namespace

int32_t MulDivRound(int32_t a, int32_t b, int32_t c)
{
    if (c == 0)
        return -1;
    // An odd number of negative operands makes the result negative.
    const bool negative = ((a < 0) != (b < 0)) != (c < 0);
    // Widened before taking the magnitude, because 2^31 does not fit in 32 bits.
    const uint64_t ua = static_cast<uint64_t>(std::llabs(static_cast<int64_t>(a)));
    const uint64_t ub = static_cast<uint64_t>(std::llabs(static_cast<int64_t>(b)));
    const uint64_t uc = static_cast<uint64_t>(std::llabs(static_cast<int64_t>(c)));
    // |A| and |B| are at most 2^31, so the product never exceeds 2^62.
    const uint64_t product = ua * ub;
    uint64_t quotient = product / uc;
    const uint64_t remainder = product % uc;
    // Half or more rounds up: 3 × 144 / 96 is 4 remainder 48, and 48 <= 48 gives 5.
    if (uc - remainder <= remainder)
        ++quotient;
    const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
    if (quotient > limit)
        return -1;
    return negative ? static_cast<int32_t>(-static_cast<int64_t>(quotient))
                    : static_cast<int32_t>(quotient);
}

QSize ScaleSizeByDpi(QSize size, int32_t ppi)
{
    const auto side = [ppi](int32_t n) {
        if (n <= 0)
            return n;
        const int32_t scaled = MulDivRound(n, ppi, 96);
        // With a positive ppi, a negative result here can only mean overflow.
        return scaled < 0 ? std::numeric_limits<int32_t>::max() : scaled;
    };
    return QSize(side(size.width()), side(size.height()));
}

int32_t ScreenPixelsPerInch()
{
    int32_t ppi = screenPpi.load(std::memory_order_relaxed);
    if (ppi == 0) {
        ppi = readScreenPpi();
        int32_t expected = 0;
        // A value stored meanwhile by another thread wins, and the failed exchange leaves it in
        // expected.
        if (!screenPpi.compare_exchange_strong(expected, ppi, std::memory_order_relaxed))
            ppi = expected;
    }
    return ppi;
}

void SetScreenPixelsPerInch(int32_t ppi)
{
    screenPpi.store(ppi > 0 ? ppi : 96, std::memory_order_relaxed);
}

void ClearDpiCache()
{
    for (auto &entry : DpiCache)
        entry.store(0, std::memory_order_relaxed);
}

int32_t ScaleByDpi(int32_t n)
{
    if (n == 0)
        return 0;
    if (n < 1 || n > kCachedMax)
        return MulDivRound(n, ScreenPixelsPerInch(), 96);
    const uint16_t cached = DpiCache[n].load(std::memory_order_relaxed);
    if (cached != 0)
        return cached;
    const int32_t value = MulDivRound(n, ScreenPixelsPerInch(), 96);
    // A result of 0 would read as an empty entry, and −1 or a larger one does not fit.
    if (value > 0 && value <= 0xFFFF)
        DpiCache[n].store(static_cast<uint16_t>(value), std::memory_order_relaxed);
    return value;
}
