/*
 * Turns termination signals into a call on the event loop. OnSignal writes one byte to a pipe, and
 * the notifier watching the read end drains it and calls OnQuit.
 */
#include "shell/quit_signals.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{

constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};
int WakePipe[2] = {-1, -1};

void OnSignal(int)
{
    // Only async-signal-safe calls here; a full pipe already holds a wake-up.
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(WakePipe[1], &byte, 1);
}

} // namespace

TQuitSignals::TQuitSignals(std::function<void()> onQuit) : OnQuit(std::move(onQuit))
{
    if (pipe2(WakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    Notifier = std::make_unique<QSocketNotifier>(WakePipe[0], QSocketNotifier::Read);
    QObject::connect(Notifier.get(), &QSocketNotifier::activated, [this] {
        char buffer[16];
        // The read end doesn't block, so the loop stops at an empty pipe; several waiting signals
        // give one OnQuit call.
        while (read(WakePipe[0], buffer, sizeof buffer) > 0) {
        }
        if (OnQuit)
            OnQuit();
    });
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kQuitSignals)
        sigaction(signal, &action, nullptr);
}

TQuitSignals::~TQuitSignals()
{
    if (!Notifier)
        return;
    // Default actions return before the pipe closes, or a late signal would write to a closed
    // descriptor.
    for (int signal : kQuitSignals)
        std::signal(signal, SIG_DFL);
    Notifier.reset();
    close(WakePipe[0]);
    close(WakePipe[1]);
    WakePipe[0] = WakePipe[1] = -1;
}
