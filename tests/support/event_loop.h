#pragma once

#include <functional>

namespace torva::test {

// Runs the event loop until `done` holds or `timeoutMs` passes; true when `done` held. The
// default bound is what a loaded machine may take; a wait ends as soon as its condition holds.
bool processEventsUntil(const std::function<bool()> &done, int timeoutMs = 30000);

// Runs the event loop for `ms` milliseconds, for checks that something does not happen.
void processEventsFor(int ms);

// Runs the event loop until every message posted to a message target before the call has been
// handled; false when that took longer than `timeoutMs`. Messages posted while those are
// handled may still wait.
bool handlePostedMessages(int timeoutMs = 30000);

} // namespace torva::test
