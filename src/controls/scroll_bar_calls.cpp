/*
 * Keeps a bar's range, page and position consistent as masked fields are stored and read back.
 * StoreScrollInfo applies range, page and position in that order, since each is limited by the
 * ones before it.
 */
#include "controls/scroll_bar_calls.h"

#include <algorithm>
#include <limits>

bool IsScrollInfoActive(const TScrollInfo &info)
{
    return info.nPage <= static_cast<uint32_t>(info.nMax) && info.nMax > info.nMin &&
           info.nMax != 0;
}

int32_t StoreScrollInfo(TScrollInfo &stored, const TScrollInfo &info)
{
    if (info.fMask & SIF_RANGE) {
        stored.nMin = info.nMin;
        stored.nMax = info.nMax;
    }
    if (info.fMask & SIF_PAGE) {
        // In 64 bits, because a full 32-bit range has more values than int32_t holds. For 0 to 99
        // a page of 150 is cut to 100.
        const int64_t range = int64_t(stored.nMax) - stored.nMin + 1;
        stored.nPage = range >= 0 && info.nPage > range ? static_cast<uint32_t>(range) : info.nPage;
    }
    if (info.fMask & SIF_POS) {
        // Signed 64-bit: a page of 0 must not wrap to four billion and let any position through.
        int64_t pos = std::max<int64_t>(info.nPos, stored.nMin);
        // For 0 to 99 and a page of 20 the last position is 99 - 19 = 80.
        pos = std::min<int64_t>(pos, int64_t(stored.nMax) -
                                         std::max<int64_t>(int64_t(stored.nPage) - 1, 0));
        stored.nPos = static_cast<int32_t>(std::clamp<int64_t>(
            pos, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    }
    return stored.nPos;
}

bool CopyScrollInfo(const TScrollInfo &stored, TScrollInfo &info)
{
    if (info.fMask & SIF_PAGE)
        info.nPage = stored.nPage;
    if (info.fMask & SIF_POS)
        info.nPos = stored.nPos;
    if (info.fMask & SIF_TRACKPOS)
        info.nTrackPos = stored.nTrackPos;
    if (info.fMask & SIF_RANGE) {
        info.nMin = stored.nMin;
        info.nMax = stored.nMax;
    }
    // SIF_DISABLENOSCROLL isn't part of SIF_ALL, so that flag alone gives false.
    return (info.fMask & SIF_ALL) != 0;
}
