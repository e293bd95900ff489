#pragma once

#include <cstdint>
#include <functional>

// Milliseconds of a monotonic clock, never wrapping; any thread.
int64_t GetTicks64();

// Test seam: the clock's source. An empty function restores the system's.
void SetTicksSource(std::function<int64_t()> ms);
