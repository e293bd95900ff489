#pragma once

#include <functional>

class QObject;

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

// One look at the main thread: runs the events posted so far and the timers that are due, then a
// message of its own through the message targets' queue, behind everything posted before it.
// True when nothing but that message was delivered (timer ticks aside) and no timer of `timers`
// is due: nothing posted was waiting. What a timer's callback started during the look shows at
// the next one. False as well when the look took longer than `timeoutMs`.
bool nothingWasWaiting(const QObject *timers, int timeoutMs = 30000);

} // namespace torva::test
