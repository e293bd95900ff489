/*
 * Measures two basics: hashing a string of a given size in bytes, and passing messages from
 * several threads to a handler that runs as the benchmark's own thread processes events.
 */
#include "foundation/string_hash.h"
#include "platform/message_target.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

namespace {

void StrHashOfLength(benchmark::State &state)
{
    // The argument counts bytes and a QChar takes two, so Arg(16) hashes 8 characters.
    const QString text(int(state.range(0)) / 2, QLatin1Char('x'));
    for (auto _ : state)
        benchmark::DoNotOptimize(StrHash(text));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(StrHashOfLength)->Arg(16)->Arg(4096);

// One million messages posted from four threads, until the main thread has handled them all.
void PostToDispatch(benchmark::State &state)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 250'000;
    int64_t handled = 0;
    MessageTarget target([&](AppMessage &) { return int64_t(++handled); });
    for (auto _ : state) {
        handled = 0;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&target] {
                for (int i = 0; i < kPerThread; ++i)
                    PostAppMessage(target.handle(), AppMessage{3062, uint64_t(i), 0, {}});
            });
        // The handler raises the count inside this loop, which ends at 4 × 250,000 = 1,000,000. By
        // then the threads have posted everything, so the joins are short.
        while (handled < int64_t(kThreads) * kPerThread)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        for (auto &thread : threads)
            thread.join();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kThreads * kPerThread);
}
BENCHMARK(PostToDispatch)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
