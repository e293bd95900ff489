// The window's event loop while the store commits steadily across starts of its write-ahead
// log: a first sync of 50 000 messages over 500 conversations, one history answer of 100
// messages per transaction and per turn of the loop, as the answer parser saves them. Reports
// the longest time between two turns (what the user sees as a stall) and the most processor time
// the thread spent in one (which a busy machine does not inflate), the usual turn, and the log's
// largest size after a commit.

#include "foundation/vk_constants.h"
#include "foundation/work_record.h"
#include "store/base_sql.h"
#include "support/event_loop_gap.h"
#include "support/idle_requests.h"
#include "support/sync_answers.h"

#include <benchmark/benchmark.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>

namespace
{

void BM_EventLoopWhileCommitting(benchmark::State &state)
{
    for (auto _ : state) {
        QTemporaryDir dir;
        IdleRequests requests;
        AccData.User.Id = 999;
        TBaseSQL base(dir.path());
        if (!base.OpenBase()) {
            state.SkipWithError("the store did not open");
            return;
        }
        base.PeerCaches = &requests;
        base.FetchQueue = &requests;
        const QString log = dir.filePath(QStringLiteral("profile.tdb-wal"));

        int64_t logPeak = 0;
        int64_t id = 0;
        int c = 0;
        EventLoopGap gap;
        RunInTurns([&] {
            SaveSyncAnswer(base, c, id);
            logPeak = std::max<int64_t>(logPeak, QFileInfo(log).size());
            return ++c < kSyncConversations;
        });
        state.counters["longest_gap_ms"] = gap.longestMs();
        state.counters["longest_gap_cpu_ms"] = gap.longestCpuMs();
        state.counters["median_turn_ms"] = gap.medianMs();
        state.counters["log_peak_MB"] = double(logPeak) / (1024 * 1024);
    }
}
BENCHMARK(BM_EventLoopWhileCommitting)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
