/*
 * Keeps chats in one map by id and hands out copies.
 */
#include "client/chat_cache.h"

void TChatCache::PutChat(const TChatVK &chat, bool overwrite)
{
    // A present chat is replaced whole, never merged; without overwrite it stays as it was.
    const auto it = Items.find(chat.ChatId);
    if (it == Items.end())
        Items.emplace(chat.ChatId, chat);
    else if (overwrite)
        it->second = chat;
}

bool TChatCache::TryGet(int64_t chatId, TChatCacheItem &item) const
{
    const auto it = Items.find(chatId);
    if (it == Items.end()) {
        item = TChatCacheItem();
        return false;
    }
    item = it->second;
    return true;
}

bool TChatCache::Contains(int64_t chatId) const
{
    return Items.find(chatId) != Items.end();
}
