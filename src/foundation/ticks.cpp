/*
 * Reads a monotonic millisecond clock unless a replacement source is set; the mutex stays held
 * while that source runs, so it must not call either function here.
 */
#include "foundation/ticks.h"

#include <chrono>
#include <mutex>

namespace
{
std::mutex SourceLock;
std::function<int64_t()> Source;
} // namespace

int64_t GetTicks64()
{
    {
        std::lock_guard lock(SourceLock);
        if (Source)
            return Source();
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SetTicksSource(std::function<int64_t()> ms)
{
    std::lock_guard lock(SourceLock);
    Source = std::move(ms);
}
