/*
 * Checks that the chat cache holds its own copy of a chat, keeps the entry it already has for an
 * id unless the second argument of PutChat is true, and resets the caller's item when a lookup
 * misses.
 */
#include "client/chat_cache.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace
{

TChatVK chat(int64_t id, const QString &title, TChatUsersVK users)
{
    TChatVK c;
    c.ChatId = id;
    c.AdminId = 3;
    c.Title = title;
    c.Users = std::move(users);
    return c;
}

TEST(ChatCache, KeepsItsOwnCopyAndOverwritesOnlyWhenAsked)
{
    TChatCache cache;
    TChatVK source = chat(12, "Team", {{5, 3, ""}, {6, 5, ""}});
    cache.PutChat(source, false);
    source.Users.clear();
    source.Title = "changed by the caller";

    TChatCacheItem item;
    ASSERT_TRUE(cache.TryGet(12, item));
    EXPECT_EQ(item, chat(12, "Team", {{5, 3, ""}, {6, 5, ""}}));
    EXPECT_FALSE(cache.Contains(2000000012)); // chat ids, not peer ids

    cache.PutChat(chat(12, "Other", {}), false);
    ASSERT_TRUE(cache.TryGet(12, item));
    EXPECT_EQ(item.Title, "Team");
    cache.PutChat(chat(12, "Renamed", {{7, 3, ""}}), true);
    ASSERT_TRUE(cache.TryGet(12, item));
    EXPECT_EQ(item, chat(12, "Renamed", {{7, 3, ""}}));

    EXPECT_FALSE(cache.TryGet(13, item));
    // The item still held the renamed chat from the lookup before, so equality with a default
    // TChatVK shows that the miss overwrote it.
    EXPECT_EQ(item, TChatVK());
    cache.Clear();
    EXPECT_FALSE(cache.Contains(12));
}

} // namespace
