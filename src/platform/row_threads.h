#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>

// One step of a job over rows: Work(First, Last) handles rows [First, Last) of Rows.
struct TRowPhase {
    int32_t Rows = 0;
    std::function<void(int32_t first, int32_t last)> Work;
};

// Runs the phases in order, each over all its rows; a phase starts once the one before has
// finished, so it may read anything that one wrote. Threaded, the rows of each phase are cut
// into even pieces shared by the calling thread and a set of helper threads kept for the
// purpose, each piece run once, by whichever thread comes first, so the call finishes even when
// no helper gets to run. While one thread's job is shared, another's runs on its own thread
// alone. False when a piece failed for want of memory; the phases after it still run.
bool ShareRows(bool threaded, std::initializer_list<TRowPhase> phases);

// Ends the helper threads, after the job they share (if any) is done. The program calls it in
// its own shut-down, once nothing shares rows any more; a later ShareRows starts them again.
void StopRowThreads();
