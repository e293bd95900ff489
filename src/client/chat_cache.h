#pragma once

#include "foundation/service_records.h"
#include "foundation/string_hash.h"

#include <cstdint>
#include <unordered_map>

using TChatCacheItem = TChatVK;

// Group chats with their members, by chat id (not peer id). Main thread only.
class TChatCache
{
public:
    // Keeps a copy of the chat and its members when the chat is absent or overwrite is set.
    void PutChat(const TChatVK &chat, bool overwrite);
    // When false, item is empty.
    bool TryGet(int64_t chatId, TChatCacheItem &item) const;
    bool Contains(int64_t chatId) const;
    void Clear() { Items.clear(); }
    size_t Count() const { return Items.size(); }

private:
    std::unordered_map<int64_t, TChatCacheItem, TInt64EqualityComparer> Items;
};
