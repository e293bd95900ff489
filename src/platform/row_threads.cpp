#include "platform/row_threads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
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

// Waits until Ready() holds. The notifier makes it hold, then takes Mutex before it notifies
// Wake, so a waiter that found it false under Mutex is asleep by then and is woken.
template <class Ready>
void waitFor(std::mutex &mutex, std::condition_variable &wake, const Ready &ready)
{
    const auto deadline = std::chrono::steady_clock::now() + kSpin;
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            std::unique_lock lock(mutex);
            wake.wait(lock, ready);
            return;
        }
        relax();
    }
}

void notifyUnder(std::mutex &mutex, std::condition_variable &wake)
{
    {
        std::lock_guard lock(mutex);
    }
    wake.notify_all();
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
                    notifyUnder(mutex_, phaseDone_);
            }
            waitFor(mutex_, phaseDone_, [&state] {
                return state.done.load(std::memory_order_acquire) >= state.pieces;
            });
        }
    }

    bool failed() const { return failed_; }

private:
    std::initializer_list<TRowPhase> phases_;
    std::vector<TPhaseState> states_;
    std::atomic<bool> failed_{false};
    std::mutex mutex_;
    std::condition_variable phaseDone_;
};

// The helper threads. They sleep until a job is posted and join it if it is still open when
// they wake; the poster closes it when its own run returns and waits for the helpers inside.
class THelpers
{
public:
    bool share(std::initializer_list<TRowPhase> phases)
    {
        std::unique_lock busy(busy_, std::try_to_lock);
        const int32_t count = busy.owns_lock() ? start() : 1;
        TJob job(phases, count);
        if (count > 1) {
            {
                std::lock_guard lock(mutex_);
                job_ = &job;
                ++generation_;
            }
            posted_.notify_all();
        }
        job.run();
        if (count > 1) {
            {
                std::lock_guard lock(mutex_);
                job_ = nullptr;
            }
            waitFor(mutex_, left_, [this] { return inside_.load(std::memory_order_acquire) == 0; });
        }
        return !job.failed();
    }

    // Waits for the job being shared, then ends and joins every helper; the next job starts
    // them again.
    void stop()
    {
        std::lock_guard busy(busy_);
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        posted_.notify_all();
        for (std::thread &thread : threads_)
            thread.join();
        threads_.clear();
        std::lock_guard lock(mutex_);
        stop_ = false;
    }

private:
    // The threads of a job: the caller's and the helpers'. Started when a job finds none
    // running (with busy_ held); as many as the system lets start, at most 8 in all.
    int32_t start()
    {
        if (threads_.empty()) {
            const int32_t wanted =
                std::clamp<int32_t>(int32_t(std::thread::hardware_concurrency()), 1, 8) - 1;
            uint64_t generation;
            {
                std::lock_guard lock(mutex_);
                generation = generation_;
            }
            try {
                for (int32_t i = 0; i < wanted; ++i)
                    threads_.emplace_back([this, generation] { serve(generation); });
            } catch (const std::system_error &) {
            }
        }
        return int32_t(threads_.size()) + 1;
    }

    // Seen: the last generation of jobs this helper knows of; a job posted after it is joined
    // even when the helper starts after the post.
    void serve(uint64_t seen)
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            posted_.wait(lock, [&] { return stop_ || generation_ != seen; });
            if (stop_)
                return;
            seen = generation_;
            TJob *job = job_;
            if (!job)
                continue;
            inside_.fetch_add(1, std::memory_order_relaxed);
            lock.unlock();
            job->run();
            if (inside_.fetch_sub(1, std::memory_order_acq_rel) == 1)
                notifyUnder(mutex_, left_);
            lock.lock();
        }
    }

    std::mutex busy_; // held by the thread whose job the helpers share, and while they stop
    std::vector<std::thread> threads_; // changed only with busy_ held
    std::mutex mutex_;
    std::condition_variable posted_; // a job was posted, or the helpers are to stop
    std::condition_variable left_;   // the last helper left the posted job
    TJob *job_ = nullptr;
    uint64_t generation_ = 0; // jobs posted so far
    bool stop_ = false;
    std::atomic<int32_t> inside_{0}; // helpers running the posted job
};

// Never destroyed: the helpers are ended by StopRowThreads in the program's own shut-down,
// never joined by a destructor that runs after main has returned.
THelpers &Helpers()
{
    static THelpers *const helpers = new THelpers;
    return *helpers;
}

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
    return Helpers().share(phases);
}

void StopRowThreads()
{
    Helpers().stop();
}
