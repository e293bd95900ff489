#pragma once

#include <QString>

// Writes a backtrace to a report file when the process dies of a fatal signal (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGABRT), then lets the signal end the process as it would have, so that the
// exit status and any core dump stay. The handler runs on its own stack, so a stack overflow is
// reported too. A signal that already has a handler when this is installed (a sanitizer's) keeps
// it. Installed once, early, from the main thread; later calls change nothing and return false.
bool InstallCrashReport(const QString &path);
