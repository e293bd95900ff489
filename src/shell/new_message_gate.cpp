/*
 * Decides whether an incoming message is notified, through early refusals that spare the lookups
 * after them.
 */
#include "shell/new_message_gate.h"

#include "foundation/message_records.h"
#include "foundation/vk_constants.h"

bool MayNotifyNewMessage(const TMessageVK &msg, const TNotifyGateState &state,
                         const TNotifyGateLookups &lookups)
{
    if (state.Closing || !state.SessionReady)
        return false;
    const int64_t peer = MakePeerId(msg.ChatId, msg.UserId);
    // For a conversation that is not open, && stops at once and Foreground is not even asked.
    const bool inView = lookups.OpenPeer() == peer && lookups.Foreground() &&
                        state.MsgBoxKind == 0 && !state.UserIdle;
    if (inView)
        return false;
    if (!state.OverFullScreen && lookups.MonitorBusy())
        return false;
    if (lookups.Silenced(peer))
        return false;
    return lookups.SenderKnown(msg.UserId);
}
