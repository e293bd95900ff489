#include "platform/row_threads.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <vector>

namespace
{

// The second phase reads rows that other pieces of the first wrote, so it sees them all only
// if it starts after the whole first phase; every row of each phase is handled exactly once.
// Pieces of the first phase that linger (Linger) give the helpers time to join. Returns the
// threads that ran pieces.
std::set<std::thread::id> checkPhases(bool threaded, int32_t rows,
                                      std::chrono::microseconds linger = {})
{
    std::vector<std::atomic<int>> first(static_cast<size_t>(rows));
    std::vector<std::atomic<int>> visits(static_cast<size_t>(rows));
    std::vector<int> second(static_cast<size_t>(rows));
    std::mutex mutex;
    std::set<std::thread::id> threads;
    const bool done = ShareRows(threaded, {{rows,
                                            [&](int32_t begin, int32_t end) {
                                                {
                                                    std::lock_guard lock(mutex);
                                                    threads.insert(std::this_thread::get_id());
                                                }
                                                std::this_thread::sleep_for(linger);
                                                for (int32_t y = begin; y < end; ++y)
                                                    first[y] += y + 1;
                                            }},
                                           {rows, [&](int32_t begin, int32_t end) {
                                                for (int32_t y = begin; y < end; ++y) {
                                                    ++visits[y];
                                                    second[y] = first[rows - 1 - y] + first[0];
                                                }
                                            }}});
    EXPECT_TRUE(done);
    for (int32_t y = 0; y < rows; ++y) {
        EXPECT_EQ(first[y], y + 1) << "row " << y << " of " << rows;
        EXPECT_EQ(visits[y], 1) << "row " << y << " of " << rows;
        EXPECT_EQ(second[y], rows - y + 1) << "row " << y << " of " << rows;
    }
    return threads;
}

TEST(ShareRows, RunsEveryRowOnceAndEachPhaseAfterTheOneBefore)
{
    for (bool threaded : {false, true})
        for (int32_t rows : {1, 3, 31, 1500})
            checkPhases(threaded, rows);
    for (int repeat = 0; repeat < 5; ++repeat) {
        const auto threads = checkPhases(true, 1500, std::chrono::microseconds(500));
        if (std::thread::hardware_concurrency() > 1) {
            EXPECT_GT(threads.size(), 1u);
        }
    }
    EXPECT_EQ(checkPhases(false, 1500, std::chrono::microseconds(10)).size(), 1u);
}

TEST(ShareRows, JobsPostedFromSeveralThreadsAtOnceEachFinishWhole)
{
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i)
        callers.emplace_back([] {
            for (int repeat = 0; repeat < 50; ++repeat)
                checkPhases(true, 700);
        });
    for (std::thread &caller : callers)
        caller.join();
}

TEST(ShareRows, APieceOutOfMemoryFailsTheJobButLeavesTheOtherRowsDone)
{
    for (bool threaded : {false, true}) {
        std::atomic<int> later{0};
        std::atomic<int> rowsDone{0};
        const bool done =
            ShareRows(threaded, {{100,
                                  [&](int32_t begin, int32_t end) {
                                      if (begin == 0)
                                          throw std::bad_alloc();
                                      rowsDone += end - begin;
                                  }},
                                 {10, [&](int32_t begin, int32_t end) { later += end - begin; }}});
        EXPECT_FALSE(done) << threaded;
        // Threaded, the rows come in several pieces and only the first one's are lost.
        if (threaded) {
            EXPECT_GT(rowsDone, 0);
        }
        EXPECT_LT(rowsDone, 100) << threaded;
        EXPECT_EQ(later, 10) << threaded;
    }
}

// A process whose helpers were asleep, or just woken, when it ended once hung in their join.
// The peer shares rows from several threads and then ends; run many times in parallel while
// cores are kept busy, so that helpers are pre-empted at any point of their wake-up.
TEST(ShareRows, AProcessThatSharedRowsAlwaysEnds)
{
    std::atomic<bool> loading{true};
    std::vector<std::thread> load;
    // Half the cores: enough to pre-empt the helpers, while other tests run beside this one.
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency() / 2); ++i)
        load.emplace_back([&loading] {
            while (loading.load(std::memory_order_relaxed)) {
            }
        });
    const QString program = QCoreApplication::applicationDirPath() + "/rows_peer";
    constexpr int kRuns = 300;
    constexpr int kAtOnce = 4;
    int hung = 0;
    for (int run = 0; run < kRuns && hung == 0; run += kAtOnce) {
        std::vector<std::unique_ptr<QProcess>> peers;
        for (int i = 0; i < kAtOnce; ++i) {
            peers.push_back(std::make_unique<QProcess>());
            peers.back()->start(program, {});
        }
        for (auto &peer : peers) {
            ASSERT_TRUE(peer->waitForStarted(30000)) << qPrintable(peer->errorString());
            // A deadline far beyond a normal run, which takes milliseconds.
            if (!peer->waitForFinished(60000)) {
                ++hung;
                peer->kill();
                peer->waitForFinished(30000);
                continue;
            }
            EXPECT_EQ(peer->exitStatus(), QProcess::NormalExit) << "run " << run;
            EXPECT_EQ(peer->exitCode(), 0) << "run " << run;
        }
    }
    loading = false;
    for (std::thread &thread : load)
        thread.join();
    EXPECT_EQ(hung, 0);
}

} // namespace
