// Shares rows on every helper thread from several posting threads, then ends the way the
// program does: the helpers are stopped in its own shut-down order before main returns. Exit
// status 0 when every row of every job was handled exactly once.
#include "platform/row_threads.h"

#include <atomic>
#include <thread>
#include <vector>

int main()
{
    constexpr int32_t kRows = 512;
    std::atomic<bool> wrong{false};
    std::vector<std::thread> posters;
    for (int poster = 0; poster < 3; ++poster)
        posters.emplace_back([&wrong] {
            for (int job = 0; job < 8; ++job) {
                std::vector<std::atomic<int>> visits(kRows);
                const bool done = ShareRows(true, {{kRows, [&](int32_t first, int32_t last) {
                                                        for (int32_t y = first; y < last; ++y)
                                                            ++visits[y];
                                                    }}});
                for (const std::atomic<int> &count : visits)
                    if (!done || count != 1)
                        wrong = true;
            }
        });
    for (std::thread &poster : posters)
        poster.join();
    StopRowThreads();
    return wrong ? 1 : 0;
}
