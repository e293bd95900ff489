#include "platform/crash_report.h"

#include <QFile>

#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kMaxFrames = 64;

// Opened at install: the handler may not allocate or open anything.
int reportFd = -1;

// The handler's own stack, held here for the life of the process: the kernel's hold on it is not
// one a leak checker can see.
void *altStackMemory = nullptr;

// A handler installed before this one is a sanitizer's, which reports a fatal signal better than
// a backtrace does: it keeps that signal.
bool TakenAlready(int signal)
{
    struct sigaction current {
    };
    if (sigaction(signal, nullptr, &current) != 0)
        return false;
    if (current.sa_flags & SA_SIGINFO)
        return current.sa_sigaction != nullptr;
    return current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN;
}

void WriteText(const char *text)
{
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t written = write(reportFd, text, left);
        if (written <= 0)
            return;
        text += written;
        left -= size_t(written);
    }
}

const char *SignalName(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "?";
    }
}

void WriteNumber(long value)
{
    char digits[24];
    char *p = digits + sizeof digits;
    *--p = 0;
    const bool negative = value < 0;
    unsigned long v = negative ? 0UL - static_cast<unsigned long>(value) : value;
    do {
        *--p = char('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (negative)
        *--p = '-';
    WriteText(p);
}

// Async-signal-safe only: write(2) and backtrace (libgcc already loaded at install). The default
// action is back already (SA_RESETHAND), so the signal raised again ends the process once this
// handler returns.
void OnFatalSignal(int signal, siginfo_t *info, void *)
{
    const int savedErrno = errno;
    WriteText("\nTorva crashed: signal ");
    WriteNumber(signal);
    WriteText(" (");
    WriteText(SignalName(signal));
    WriteText(") at address 0x");
    char hex[2 * sizeof(void *) + 1];
    uintptr_t address = reinterpret_cast<uintptr_t>(info != nullptr ? info->si_addr : nullptr);
    for (int i = int(sizeof hex) - 2; i >= 0; --i, address >>= 4)
        hex[i] = "0123456789abcdef"[address & 15];
    hex[sizeof hex - 1] = 0;
    WriteText(hex);
    WriteText(", process ");
    WriteNumber(getpid());
    WriteText("\nBacktrace:\n");
    void *frames[kMaxFrames];
    const int count = backtrace(frames, kMaxFrames);
    backtrace_symbols_fd(frames, count, reportFd);
    fsync(reportFd);
    errno = savedErrno;
    raise(signal);
}

} // namespace

bool InstallCrashReport(const QString &path)
{
    if (reportFd >= 0)
        return false;
    const QByteArray name = QFile::encodeName(path);
    reportFd = open(name.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (reportFd < 0)
        return false;
    // Like the profile's logs, the report is the user's alone, also when an older file is kept.
    fchmod(reportFd, 0600);
    // The first call loads libgcc's unwinder, which allocates: never in the handler.
    void *frames[1];
    backtrace(frames, 1);

    // A stack of its own, so that an overflow of the main thread's stack can still be reported.
    // A stack a sanitizer set up for its own handler stays.
    stack_t altStack{};
    if (sigaltstack(nullptr, &altStack) == 0 && (altStack.ss_flags & SS_DISABLE)) {
        altStack = {};
        altStack.ss_size = std::max<size_t>(SIGSTKSZ, 64 * 1024);
        altStackMemory = std::malloc(altStack.ss_size);
        altStack.ss_sp = altStackMemory;
        if (altStack.ss_sp != nullptr)
            sigaltstack(&altStack, nullptr);
    }

    struct sigaction action {
    };
    action.sa_sigaction = OnFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int signal : kSignals) {
        if (!TakenAlready(signal))
            sigaction(signal, &action, nullptr);
    }
    return true;
}
