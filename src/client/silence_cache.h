#pragma once

#include "foundation/string_hash.h"

#include <cstdint>
#include <unordered_map>

struct TSilenceCacheItem {
    int64_t PeerId = 0;
    int64_t DisabledUntil = 0; // Unix seconds; kForever never ends
    bool Expired = false;
    bool Sound = false;

    bool operator==(const TSilenceCacheItem &) const = default;
};

// Muted conversations by peer id, as the service's mute list last gave them. Main thread only.
class TSilenceCache
{
public:
    static constexpr int64_t kForever = -1;
    // Mutes that ran out are reset on the service a few at a time.
    static constexpr int32_t kResetBatch = 3;

    // disabledUntil 0 removes the peer's entry; anything else replaces it.
    void SetSilence(int64_t peerId, int64_t disabledUntil, bool sound);
    // When false, item is empty.
    bool TryGet(int64_t peerId, TSilenceCacheItem &item) const;
    void Clear() { Items.clear(); }
    size_t Count() const { return Items.size(); }

    // A mute that has run out is announced to the main window at its first check, once.
    bool IsSilenced(int64_t peerId);
    // Asks the service to lift the mutes that ran out; its answer brings the new list.
    void ResetExpired();

private:
    std::unordered_map<int64_t, TSilenceCacheItem, TInt64EqualityComparer> Items;
};
