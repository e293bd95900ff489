#pragma once

#include <QString>

#include <memory>

// A lock that other processes of the same user can see by name: an flock on a file in the
// user's runtime folder. It is released when the object is destroyed or the process dies, so a
// crashed copy never leaves a stale lock behind.
class NamedLock {
public:
    ~NamedLock();
    NamedLock(const NamedLock &) = delete;
    NamedLock &operator=(const NamedLock &) = delete;

    // Takes the lock atomically; null when another process holds it or the file can't be opened.
    static std::unique_ptr<NamedLock> tryAcquire(const QString &name);

    // True while some process holds the lock of that name.
    static bool isHeld(const QString &name);

    // $XDG_RUNTIME_DIR, or a 0700 folder under /tmp owned by the user.
    static QString runtimeDir();

    static QString pathFor(const QString &name);

private:
    explicit NamedLock(int fd) : fd_(fd) {}
    int fd_;
};
