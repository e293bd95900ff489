#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP end the program the way its own quit does: the handler only wakes
// the event loop, which then calls onQuit on the main thread. One instance at a time; the
// default actions come back when it goes.
class TQuitSignals
{
public:
    explicit TQuitSignals(std::function<void()> onQuit);
    ~TQuitSignals();
    TQuitSignals(const TQuitSignals &) = delete;
    TQuitSignals &operator=(const TQuitSignals &) = delete;

    bool IsInstalled() const { return Notifier != nullptr; }

private:
    std::function<void()> OnQuit;
    std::unique_ptr<QSocketNotifier> Notifier;
};
