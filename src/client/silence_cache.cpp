/*
 * Answers whether a peer is muted from a map of end times, noticing at a lookup, not by a timer,
 * that a mute has run out. IsSilenced marks such an entry but leaves it in place, and ResetExpired
 * later asks the service to lift the marked ones.
 */
#include "client/silence_cache.h"

#include "client/client_vk.h"
#include "client/methods_vk.h"
#include "foundation/message_bus.h"
#include "foundation/time_utils.h"

#include <vector>

void TSilenceCache::SetSilence(int64_t peerId, int64_t disabledUntil, bool sound)
{
    if (disabledUntil == 0)
        Items.erase(peerId);
    else
        Items[peerId] = {peerId, disabledUntil, false, sound};
}

bool TSilenceCache::TryGet(int64_t peerId, TSilenceCacheItem &item) const
{
    const auto it = Items.find(peerId);
    if (it == Items.end()) {
        item = TSilenceCacheItem();
        return false;
    }
    item = it->second;
    return true;
}

bool TSilenceCache::IsSilenced(int64_t peerId)
{
    const auto it = Items.find(peerId);
    if (it == Items.end())
        return false;
    TSilenceCacheItem &item = it->second;
    if (item.DisabledUntil == kForever || UnixNow() < item.DisabledUntil)
        return true;
    if (!item.Expired) {
        // SetSilence replaces the whole entry and so clears this mark, which lets a renewed mute
        // be announced again.
        item.Expired = true;
        PostToMainWnd(AM_MUTECHANGED, 0);
    }
    return false;
}

void TSilenceCache::ResetExpired()
{
    std::vector<int64_t> peers;
    for (const auto &[peerId, item] : Items)
        if (item.Expired || item.DisabledUntil == 0)
            peers.push_back(peerId);
    if (peers.empty() || !ClientVK)
        return;
    // Entries stay until SetSilence or Clear removes them; of five peers found, this call asks for
    // three.
    for (size_t i = 0; i < peers.size() && i < size_t(kResetBatch); ++i)
        TMethodsVK::ExecuteSetSilence(peers[i], 0);
}
