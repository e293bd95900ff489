#pragma once

#include <functional>

namespace torva::test {

// Runs the event loop until `done` holds or `timeoutMs` passes; true when `done` held.
bool processEventsUntil(const std::function<bool()> &done, int timeoutMs = 5000);

// Runs the event loop for `ms` milliseconds, for checks that something does not happen.
void processEventsFor(int ms);

} // namespace torva::test
