// The store's write-ahead log under a steady stream of commits: a first sync of 50 000 messages
// over 500 conversations, saved one history answer of 100 messages per transaction as the answer
// parser does, and then a VACUUM. Reports the largest size the log reached during each (sampled
// by a thread of its own, so that the peak inside a transaction counts too) and the time to open
// the store from the files as they stood at the end, as if the program had been killed there:
// an open reads the whole log to rebuild its index; long_log_open_ms is the same at the first
// commit that leaves the log past 15 MB. Open times are the fastest of five tries, each on a
// fresh copy of the files.

#include "foundation/vk_constants.h"
#include "foundation/work_record.h"
#include "store/base_sql.h"
#include "support/idle_requests.h"
#include "support/sync_answers.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace
{

// Near the log's limit, about 16 MB for the store's checkpoint threshold.
constexpr int64_t kLongLog = 15 * 1024 * 1024;

// The log's largest size while it runs.
class LogPeak
{
public:
    explicit LogPeak(const QString &path)
        : thread_([this, path] {
              while (!stop_.load())
                  peak_.store(std::max<int64_t>(peak_.load(), QFileInfo(path).size()));
          })
    {
    }
    ~LogPeak() { stopNow(); }
    int64_t stopNow()
    {
        stop_.store(true);
        if (thread_.joinable())
            thread_.join();
        return peak_.load();
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> peak_{0};
    std::thread thread_;
};

// Opens copies of the store's files as they stand now (no index of the log), fastest of five.
double OpenAfterKillMs(const QString &folder)
{
    double best = 1e9;
    for (int attempt = 0; attempt < 5; ++attempt) {
        QTemporaryDir copy;
        for (const char *suffix : {"", "-wal"}) {
            const QString from = QDir(folder).filePath(QStringLiteral("profile.tdb") + suffix);
            if (QFile::exists(from))
                QFile::copy(from, copy.filePath(QStringLiteral("profile.tdb") + suffix));
        }
        const auto start = std::chrono::steady_clock::now();
        TBaseSQL base(copy.path());
        if (!base.OpenBase())
            return -1;
        best = std::min(best, std::chrono::duration<double, std::milli>(
                                  std::chrono::steady_clock::now() - start)
                                  .count());
    }
    return best;
}

void BM_LogUnderSteadyCommits(benchmark::State &state)
{
    for (auto _ : state) {
        QTemporaryDir dir;
        IdleRequests requests;
        AccData.User.Id = 999;
        auto base = std::make_unique<TBaseSQL>(dir.path());
        if (!base->OpenBase()) {
            state.SkipWithError("the store did not open");
            return;
        }
        base->PeerCaches = &requests;
        base->FetchQueue = &requests;
        const QString log = dir.filePath(QStringLiteral("profile.tdb-wal"));

        auto peak = std::make_unique<LogPeak>(log);
        double openAtLongestLog = -1;
        int64_t id = 0;
        for (int c = 0; c < kSyncConversations; ++c) {
            SaveSyncAnswer(*base, c, id);
            // The worst moment to be killed: the log near its largest.
            if (openAtLongestLog < 0 && QFileInfo(log).size() >= kLongLog)
                openAtLongestLog = OpenAfterKillMs(dir.path());
        }
        state.counters["long_log_open_ms"] = openAtLongestLog;
        state.counters["sync_log_peak_MB"] = double(peak->stopNow()) / (1024 * 1024);
        state.counters["sync_open_ms"] = OpenAfterKillMs(dir.path());

        peak = std::make_unique<LogPeak>(log);
        base->Vacuum();
        state.counters["vacuum_log_peak_MB"] = double(peak->stopNow()) / (1024 * 1024);
        state.counters["vacuum_log_after_MB"] = double(QFileInfo(log).size()) / (1024 * 1024);
        state.counters["vacuum_open_ms"] = OpenAfterKillMs(dir.path());
        state.counters["database_MB"] =
            double(QFileInfo(dir.filePath(QStringLiteral("profile.tdb"))).size()) / (1024 * 1024);
        base.reset();
    }
}
BENCHMARK(BM_LogUnderSteadyCommits)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
