/*
 * Checks the local search over names and titles: which peers a text finds, in what order, and what
 * reaches the caches. SetUp stores one set of users, communities and chats for all the tests, with
 * names chosen so that wrong matching shows as an extra or a missing id. Only friends, communities
 * and titled chats may be offered, and the account itself is not. The last test repeats a search
 * while single allocations of SQLite fail, and expects the whole result or no match.
 */
#include "peer_store_fixture.h"
#include "support/sqlite_faults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{

class Search : public PeerStoreFixture
{
protected:
    void SetUp() override
    {
        PeerStoreFixture::SetUp();
        // The account is stored as a friend, so only a rule of its own can keep it out of the
        // results.
        Put(User(kSelf, "Anna", "Self", kFriendStatusFriend));
        Put(User(2, "Anna", "Karenina", kFriendStatusFriend));
        Put(User(3, "Anna", "Stranger", 0));  // not a friend
        Put(User(4, "Anna", "Requested", 1)); // not a friend either
        Put(User(5, "Ivan_Petrov", "", kFriendStatusFriend));
        // Differs from user 5 only in the space. If an underscore in the search text worked as a
        // LIKE wildcard, n_p would find both.
        Put(User(6, "Ivan Petrov", "", kFriendStatusFriend));
        Put(User(7, "Sale 50% off", "", kFriendStatusFriend));
        Put(User(8, "", "a/b", kFriendStatusFriend));
        Put(User(9, "back\\slash", "", kFriendStatusFriend));
        // Stored in capitals and searched in small letters. SQLite's built-in LIKE folds case for
        // ASCII only, so a match here needs more than that.
        Put(User(10, "\u0410\u041d\u041d\u0410", "\u041f\u0415\u0422\u0420\u041e\u0412\u0410",
                 kFriendStatusFriend)); // АННА ПЕТРОВА
        Put(User(-11, "Club 5%", "", 0));
        Put(User(-12, "Ivan's fans", "", 0));
        Put(Chat(1, "Team_1"));
        Put(Chat(2, "Team 1 and Anna"));
        Put(Chat(3, "\u0410\u043d\u043d\u0430 chat")); // Анна chat
        TChatVK untitled = Chat(4, "");
        Put(untitled);
        // A NULL title has to be passed over even by the empty text, which matches every other
        // title.
        ASSERT_TRUE(base->Connection.exec("UPDATE chats SET title=NULL WHERE chat_id=4;"));
        fake.Users.clear();
        fake.Chats.clear();
    }

    std::vector<int64_t> Find(const QString &text, bool expectMatch = true)
    {
        TSomeIdList ids;
        EXPECT_EQ(base->Search(text, ids), expectMatch) << text.toStdString();
        std::vector<int64_t> out;
        for (const TSomeIdRec &r : ids)
            out.push_back(r.Id);
        // Sorted because the order of results has a test of its own.
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(Search, FindsFriendsCommunitiesAndChatsByAnyCase)
{
    const struct {
        const char16_t *text;
        std::vector<int64_t> ids;
    } cases[] = {
        {u"anna", {2, ChatPeer(2)}},
        {u"ANNA", {2, ChatPeer(2)}},
        {u"karen", {2}},
        {u"\u0430\u043d\u043d\u0430", {10, ChatPeer(3)}}, // анна
        {u"\u043f\u0435\u0442\u0440\u043e\u0432", {10}},  // петров
        {u"5%", {-11}},
        {u"0%", {7}},
        {u"%", {-11, 7}},
        {u"n_p", {5}},
        {u"_", {5, ChatPeer(1)}},
        {u"/", {8}},
        {u"a/b", {8}},
        {u"\\", {9}},
        {u"'s", {-12}},
        {u"Team", {ChatPeer(1), ChatPeer(2)}},
    };
    // The percent sign is taken literally too: as a wildcard, 5% would also find the 50% of user
    // 7, and a lone % would find every name.
    for (const auto &c : cases) {
        const QString text = QString::fromUtf16(c.text);
        EXPECT_EQ(Find(text), c.ids) << text.toStdString();
    }
    EXPECT_EQ(Find("nobody", false), std::vector<int64_t>{});
    EXPECT_EQ(Find("Stranger", false), std::vector<int64_t>{});
}

TEST_F(Search, EmptyTextFindsEveryNamedFriendCommunityAndTitledChat)
{
    EXPECT_EQ(Find(""), (std::vector<int64_t>{-12, -11, 2, 5, 6, 7, 8, 9, 10, ChatPeer(1),
                                              ChatPeer(2), ChatPeer(3)}));
}

TEST_F(Search, UsersComeFirstAndEveryRowReachesTheCaches)
{
    TSomeIdList ids;
    ids.Add({42});
    ASSERT_TRUE(base->Search("an", ids));
    // The 42 is followed by users 2, 5, 6 and -12 and by chat 2, which makes six.
    ASSERT_EQ(ids.Count(), 6);
    EXPECT_EQ(ids[0].Id, 42) << "ids are appended, not replaced";
    for (int32_t i = 1; i < 5; ++i)
        EXPECT_FALSE(IsChatPeer(ids[i].Id)) << i;
    EXPECT_EQ(ids[5].Id, ChatPeer(2));
    // The account itself matched and was read into the cache, but is not offered.
    EXPECT_EQ(fake.Users.size(), 5u);
    EXPECT_EQ(fake.Users[0].Id, kSelf);
    ASSERT_EQ(fake.Chats.size(), 1u);
    EXPECT_EQ(fake.Chats[0].Rec.Title, "Team 1 and Anna");
}

// A search that meets one failed allocation of the engine reports no match rather than the part
// it found: the finder would show that part as every local result.
TEST_F(Search, AFailedLookIsNoResult)
{
    const std::vector<int64_t> all = Find("an");
    ASSERT_GT(all.size(), 3u);
    // The store is closed before the fault object is made, and again before that object goes away,
    // so the connection used for the faults lives entirely within its lifetime.
    base.reset();
    torva::test::SqliteAllocationFaults faults;
    ASSERT_TRUE(reopen());
    std::vector<int64_t> partial;
    // Each round fails a later allocation. If a search made 40 of them, rounds 1 to 40 would be
    // hit, and round 41 would run undisturbed, give the full result and end the loop.
    for (int64_t n = 1;; ++n) {
        TSomeIdList ids;
        faults.Allocation.armAt(n);
        const bool matched = base->Search("an", ids);
        const bool hit = faults.Allocation.hit();
        faults.Allocation.armAt(0);
        std::vector<int64_t> found;
        for (const TSomeIdRec &r : ids)
            found.push_back(r.Id);
        std::sort(found.begin(), found.end());
        if (!hit) {
            EXPECT_EQ(found, all);
            break;
        }
        // A search may survive a failed allocation if its result is complete. A match with any
        // other list is recorded by its round, so that a failing test names the allocation.
        if (matched && found != all)
            partial.push_back(n);
    }
    EXPECT_EQ(partial, std::vector<int64_t>{});
    base.reset();
}

} // namespace
