#include "platform/row_threads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace
{

// Threads woken late still find pieces left, and no thread ends up doing a late one's whole
// share after its own.
constexpr int32_t kPiecesPerThread = 4;
// A thread waiting for the last pieces of a phase, which take a fraction of a millisecond,
// first polls this long: putting it to sleep and waking it would cost about as much again.
constexpr std::chrono::microseconds kSpin(50);

inline void relax()
{
#if defined(__x86_64__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

// Waits until Value differs from Seen and returns the new value.
template <class T> T waitChange(const std::atomic<T> &value, T seen)
{
    const auto deadline = std::chrono::steady_clock::now() + kSpin;
    for (;;) {
        const T now = value.load(std::memory_order_acquire);
        if (now != seen)
            return now;
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        relax();
    }
    T now;
    while ((now = value.load(std::memory_order_acquire)) == seen)
        value.wait(seen, std::memory_order_acquire);
    return now;
}

struct TPhaseState {
    int32_t pieces = 1;
    std::atomic<int32_t> next{0};
    std::atomic<int32_t> done{0};
};

// One shared job: its phases and how far each is.
class TJob
{
public:
    TJob(std::initializer_list<TRowPhase> phases, int32_t threads)
        : phases_(phases), states_(phases.size())
    {
        for (size_t i = 0; i < phases_.size(); ++i)
            states_[i].pieces =
                std::max(1, std::min(phases_.begin()[i].Rows, threads * kPiecesPerThread));
    }

    void run()
    {
        for (size_t i = 0; i < phases_.size(); ++i) {
            const TRowPhase &phase = phases_.begin()[i];
            TPhaseState &state = states_[i];
            for (int32_t piece; (piece = state.next.fetch_add(1)) < state.pieces;) {
                try {
                    phase.Work(int32_t(int64_t(phase.Rows) * piece / state.pieces),
                               int32_t(int64_t(phase.Rows) * (piece + 1) / state.pieces));
                } catch (const std::bad_alloc &) {
                    failed_ = true;
                }
                if (state.done.fetch_add(1, std::memory_order_acq_rel) + 1 == state.pieces)
                    state.done.notify_all();
            }
            for (int32_t done = state.done.load(std::memory_order_acquire); done < state.pieces;)
                done = waitChange(state.done, done);
        }
    }

    bool failed() const { return failed_; }

private:
    std::initializer_list<TRowPhase> phases_;
    std::vector<TPhaseState> states_;
    std::atomic<bool> failed_{false};
};

// The helper threads. They sleep until a job is posted and join it if it is still open when
// they wake; the poster closes it when its own run returns and waits for the helpers inside.
class THelpers
{
public:
    ~THelpers()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        generation_.fetch_add(1, std::memory_order_release);
        generation_.notify_all();
        for (std::thread &thread : threads_)
            thread.join();
    }

    // The threads of a job: the caller's and the helpers'. Started on first use; as many as
    // the system lets start, at most 8 in all.
    int32_t threads()
    {
        std::call_once(started_, [this] {
            const int32_t wanted =
                std::clamp<int32_t>(int32_t(std::thread::hardware_concurrency()), 1, 8) - 1;
            try {
                for (int32_t i = 0; i < wanted; ++i)
                    threads_.emplace_back([this] { serve(); });
            } catch (const std::system_error &) {
            }
        });
        return int32_t(threads_.size()) + 1;
    }

    bool share(std::initializer_list<TRowPhase> phases)
    {
        std::unique_lock busy(busy_, std::try_to_lock);
        const int32_t count = busy.owns_lock() ? threads() : 1;
        TJob job(phases, count);
        if (count > 1) {
            {
                std::lock_guard lock(mutex_);
                job_ = &job;
            }
            generation_.fetch_add(1, std::memory_order_release);
            generation_.notify_all();
        }
        job.run();
        if (count > 1) {
            {
                std::lock_guard lock(mutex_);
                job_ = nullptr;
            }
            for (int32_t inside = inside_.load(std::memory_order_acquire); inside > 0;)
                inside = waitChange(inside_, inside);
        }
        return !job.failed();
    }

private:
    void serve()
    {
        uint32_t seen = generation_.load(std::memory_order_acquire);
        for (;;) {
            generation_.wait(seen, std::memory_order_acquire);
            seen = generation_.load(std::memory_order_acquire);
            TJob *job = nullptr;
            {
                std::lock_guard lock(mutex_);
                if (stop_)
                    return;
                job = job_;
                if (job)
                    inside_.fetch_add(1, std::memory_order_relaxed);
            }
            if (!job)
                continue;
            job->run();
            if (inside_.fetch_sub(1, std::memory_order_acq_rel) == 1)
                inside_.notify_all();
        }
    }

    std::once_flag started_;
    std::vector<std::thread> threads_;
    std::mutex busy_; // held by the thread whose job the helpers share
    std::mutex mutex_;
    TJob *job_ = nullptr;
    bool stop_ = false;
    std::atomic<int32_t> inside_{0}; // helpers running the posted job
    std::atomic<uint32_t> generation_{0};
};

} // namespace

bool ShareRows(bool threaded, std::initializer_list<TRowPhase> phases)
{
    if (!threaded) {
        bool failed = false;
        for (const TRowPhase &phase : phases) {
            try {
                phase.Work(0, phase.Rows);
            } catch (const std::bad_alloc &) {
                failed = true;
            }
        }
        return !failed;
    }
    static THelpers helpers;
    return helpers.share(phases);
}
