#pragma once

#include <cstdint>
#include <functional>

struct TMessageVK;

// What the gate reads of the program's state, at the moment a message arrives.
struct TNotifyGateState {
    bool Closing = false;
    bool SessionReady = false;
    int32_t MsgBoxKind = 0;
    bool UserIdle = false;
    bool OverFullScreen = false;
};

// What the gate asks only when the earlier tests have passed: some of these look at the desktop
// or change what they look at.
struct TNotifyGateLookups {
    std::function<int64_t()> OpenPeer;
    std::function<bool()> Foreground;
    std::function<bool()> MonitorBusy;
    std::function<bool(int64_t peerId)> Silenced;
    // The sender is known with a name.
    std::function<bool(int64_t userId)> SenderKnown;
};

// Whether an incoming message deserves a notification: not while closing or before the session,
// not for a message plainly in view (its conversation open in the active window, no box over it,
// a user at the keyboard), not over a full-screen program unless the user wants it, not for a
// muted conversation and not from a sender still unknown. The tests run in that order and stop
// at the first that fails.
bool MayNotifyNewMessage(const TMessageVK &msg, const TNotifyGateState &state,
                         const TNotifyGateLookups &lookups);
