#pragma once

#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>

namespace torva::test
{

// One share of a sweep of failures of a kind ("allocation", "read or write"): the n swept are
// First, First + Step, ..., so that the shares of a kind can run side by side.
struct SweepShare {
    const char *Kind;
    int64_t First, Step;

    bool allocations() const;
    // A name a test case may carry: "allocation_2_of_6".
    std::string name() const;
};

void PrintTo(const SweepShare &share, std::ostream *out);

// Which call of a kind fails: the n-th one from when it is armed, counted only on the thread that
// armed it, so that the threads of the store (its checkpoints, its rebuilds) neither move the
// count nor meet the failure.
class NthCall
{
public:
    // n = 0 disarms.
    void armAt(int64_t n);
    // Counts one call; true for the one that is to fail.
    bool fails();
    bool hit() const { return hit_.load(); }

private:
    std::atomic<std::thread::id> thread_;
    std::atomic<int64_t> failAt_ = 0;
    std::atomic<int64_t> calls_ = 0;
    std::atomic<bool> hit_ = false;
};

// Puts the engine on an allocator whose n-th allocation fails, for as long as the object lives.
// The engine is shut down and started again around it, so no connection may be open when it is
// made or destroyed.
class SqliteAllocationFaults
{
public:
    SqliteAllocationFaults();
    ~SqliteAllocationFaults();
    SqliteAllocationFaults(const SqliteAllocationFaults &) = delete;
    SqliteAllocationFaults &operator=(const SqliteAllocationFaults &) = delete;

    NthCall Allocation;
};

// Stands between the engine and the page cipher's files, under the cipher's name, for as long as
// the object lives: every connection opened meanwhile goes through it. No connection may be open
// when it is made or destroyed.
class SqliteFileFaults
{
public:
    SqliteFileFaults();
    ~SqliteFileFaults();
    SqliteFileFaults(const SqliteFileFaults &) = delete;
    SqliteFileFaults &operator=(const SqliteFileFaults &) = delete;

    // Each read, write, truncation or sync of a file, and each mapping of the log's index,
    // counts one call; the failing one answers SQLITE_IOERR.
    NthCall Access;
    // The log, or the log's index, is one the user may read but not write, as a profile
    // restored from a backup may hold: the engine then gets what the system's own layer gives
    // it for such a file (the log opened read-only, the index mapped read-only).
    std::atomic<bool> LogReadOnly = false;
    std::atomic<bool> IndexReadOnly = false;
};

// Puts the engine on the share's kind of failure (its allocations, or the reads and writes of
// its file) while run runs, and hands run the call that counts them.
template <class Run> auto WithFaultsOf(const SweepShare &share, Run &&run)
{
    if (share.allocations()) {
        SqliteAllocationFaults faults;
        return run(faults.Allocation);
    }
    SqliteFileFaults faults;
    return run(faults.Access);
}

} // namespace torva::test
