#pragma once

#include <QString>

#include <memory>

class NamedLock;

// The outcome of taking a named lock: the lock, or why there is none. Only HeldByOther means
// that another process has it; an Error says that no lock could be had at all.
struct LockAttempt {
    std::unique_ptr<NamedLock> Lock;
    bool HeldByOther = false;
    QString Error;
};

// A lock that other processes of the same user can see by name: an flock on a file in the
// user's runtime folder. It is released when the object is destroyed or the process dies, so a
// crashed copy never leaves a stale lock behind.
class NamedLock {
public:
    ~NamedLock();
    NamedLock(const NamedLock &) = delete;
    NamedLock &operator=(const NamedLock &) = delete;

    // Takes the lock atomically, without waiting.
    static LockAttempt acquire(const QString &name);

    // True while some process holds the lock of that name.
    static bool isHeld(const QString &name);

    // $XDG_RUNTIME_DIR, or a 0700 folder owned by the user in the temporary folder; empty when
    // neither is usable.
    static QString runtimeDir();

    static QString pathFor(const QString &name);

private:
    explicit NamedLock(int fd) : fd_(fd) {}
    int fd_;
};
