#pragma once

#include "foundation/message_ops.h"
#include "foundation/message_records.h"
#include "store/velto_opts.h"

// The kind of a message that picks its bubble, insets and colours, tested in this order.
enum class TBubbleKind { Service, Sticker, Outgoing, Incoming };

inline TBubbleKind BubbleKindOf(const TMessageVK *msg)
{
    if (msg == nullptr)
        return TBubbleKind::Incoming;
    if (msg->Flags & kMsgHasAction)
        return TBubbleKind::Service;
    if (IsStickerOrGiftOnly(msg))
        return TBubbleKind::Sticker;
    return (msg->Flags & kMsgOutgoing) ? TBubbleKind::Outgoing : TBubbleKind::Incoming;
}

// The options the renderer reads; off while no options exist.
inline bool MsgAvatarsOn()
{
    return VeltoOpts != nullptr && VeltoOpts->Opts.MsgAvatars.Value;
}

inline bool MemberNamesOn()
{
    return VeltoOpts != nullptr && VeltoOpts->Opts.MemberNames.Value;
}
