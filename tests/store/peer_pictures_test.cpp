/*
 * Checks the bookkeeping for peer pictures: which users and chats are due for a fetch, how request
 * times and pending marks are written, and which users count as stale. Tests store rows through
 * the fixture, set the upd_ph and upd_rq columns by plain SQL where they need a known start, then
 * call the store and compare lists or columns. Users and chats travel in one list, a chat's id
 * being shifted by ChatPeer. Time comes from the fixture's clock, so a row becomes due when a test
 * moves now forward.
 */
#include "peer_store_fixture.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <vector>

namespace
{

class PeerPictures : public PeerStoreFixture
{
protected:
    static std::vector<TPeerPhotoVK> Peers(std::initializer_list<int64_t> ids)
    {
        std::vector<TPeerPhotoVK> list;
        for (int64_t id : ids)
            list.push_back({id, QString(), false});
        return list;
    }

    // A limit of 0 means no limit, and the interval is in seconds. The ids keep the order the
    // store gave them.
    std::vector<int64_t> Pending(int32_t limit, int32_t interval)
    {
        std::vector<TPeerPhotoVK> list;
        EXPECT_TRUE(base->LoadPhotoUpdates(list, limit, interval));
        std::vector<int64_t> ids;
        for (const TPeerPhotoVK &p : list)
            ids.push_back(p.PeerId);
        return ids;
    }

    // Counts the statements that write, to tell which tables a call touched.
    std::vector<QString> Writes(const std::function<void()> &call)
    {
        std::vector<QString> tables;
        // The hook fires for each row, not for each statement, so rows of one table in a run are
        // folded into one entry. A table that is written again after another one would be listed
        // twice.
        sqlite3_update_hook(
            base->Connection.handle(),
            [](void *out, int, const char *, const char *table, sqlite3_int64) {
                auto &list = *static_cast<std::vector<QString> *>(out);
                if (list.empty() || list.back() != table)
                    list.push_back(table);
            },
            &tables);
        call();
        // The hook holds a pointer to the local list. Left in place, the next write would go
        // through a dangling pointer.
        sqlite3_update_hook(base->Connection.handle(), nullptr, nullptr);
        return tables;
    }
};

TEST_F(PeerPictures, PeerPhotoOfUsersAndChats)
{
    Put(User(5, "Ann", "Lee", 3, "http://x/u5.jpg"));
    Put(Chat(5, "Team", "http://x/c5.jpg"));
    // Storing a photo marks it pending. Clearing the mark for users alone makes the two peers with
    // id 5 differ in the last field too.
    ASSERT_TRUE(base->Connection.exec("UPDATE users SET upd_ph=0;"));

    TPeerPhotoVK photo;
    ASSERT_TRUE(base->GetPeerPhoto(ChatPeer(5), photo));
    EXPECT_EQ(photo, (TPeerPhotoVK{ChatPeer(5), "http://x/c5.jpg", true}));
    ASSERT_TRUE(base->GetPeerPhoto(5, photo));
    EXPECT_EQ(photo, (TPeerPhotoVK{5, "http://x/u5.jpg", false}));

    // A lookup that finds nothing has to leave the caller's record as it was.
    const TPeerPhotoVK before = photo;
    EXPECT_FALSE(base->GetPeerPhoto(6, photo));
    EXPECT_FALSE(base->GetPeerPhoto(ChatPeer(6), photo));
    EXPECT_EQ(photo, before);
}

TEST_F(PeerPictures, PendingPicturesAfterTheRetryInterval)
{
    for (int64_t id : {1, 2, 3})
        Put(User(id, "U", "", 3, "http://x/u.jpg"));
    Put(User(4, "No", "Photo", 3)); // never pending
    for (int64_t id : {1, 2, 3, 4})
        Put(Chat(id, "C"));
    ASSERT_TRUE(base->Connection.exec("UPDATE users SET upd_rq=0; UPDATE chats SET upd_rq=0;"));

    // The limit spans both tables, users first: three users leave room for two of the four chats.
    // Without a limit it is 3 + 4 = 7, since chats are pending even with no photo.
    EXPECT_EQ(Pending(5, 60), (std::vector<int64_t>{1, 2, 3, ChatPeer(1), ChatPeer(2)}));
    EXPECT_EQ(Pending(0, 60).size(), 7u);

    std::vector<TPeerPhotoVK> list;
    ASSERT_TRUE(base->LoadPhotoUpdates(list, 1, 60));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], (TPeerPhotoVK{1, "http://x/u.jpg", true}));

    // Exactly the interval old is not yet due; one second later it is.
    ASSERT_TRUE(base->SetPhotoRequested(Peers({1, ChatPeer(2)})));
    EXPECT_EQ(scalar("SELECT upd_rq FROM users WHERE user_id=1;"), now);
    EXPECT_EQ(scalar("SELECT upd_rq FROM chats WHERE chat_id=2;"), now);
    now += 60;
    EXPECT_EQ(Pending(0, 60), (std::vector<int64_t>{2, 3, ChatPeer(1), ChatPeer(3), ChatPeer(4)}));
    now += 1;
    EXPECT_EQ(Pending(0, 60).size(), 7u);

    EXPECT_FALSE(base->SetPhotoRequested({}));
}

TEST_F(PeerPictures, PendingMarksByPeerOrList)
{
    for (int64_t id : {1, 2})
        Put(User(id, "U", "", 3, "http://x/u.jpg"));
    for (int64_t id : {1, 2})
        Put(Chat(id, "C"));

    const std::vector<TPeerPhotoVK> chatsOnly = Peers({ChatPeer(1), ChatPeer(2)});
    EXPECT_EQ(Writes([&] { EXPECT_TRUE(base->SetPhotoPending(0, &chatsOnly, false)); }),
              std::vector<QString>{"chats"});
    EXPECT_EQ(scalar("SELECT SUM(upd_ph) FROM chats;"), 0);
    // Both users keep the mark their photo gave them, as a list of chats must not touch their
    // table.
    EXPECT_EQ(scalar("SELECT SUM(upd_ph) FROM users;"), 2);

    const std::vector<TPeerPhotoVK> mixed = Peers({2, ChatPeer(1), 1});
    // The list goes user, chat, user. Writing in that order would report users, chats, users, so
    // this result shows that the ids are grouped by table.
    EXPECT_EQ(Writes([&] { EXPECT_TRUE(base->SetPhotoPending(0, &mixed, false)); }),
              (std::vector<QString>{"users", "chats"}));
    EXPECT_EQ(scalar("SELECT SUM(upd_ph) FROM users;"), 0);

    ASSERT_TRUE(base->SetPhotoPending(ChatPeer(2), nullptr, true));
    ASSERT_TRUE(base->SetPhotoPending(1, nullptr, true));
    std::vector<TPeerPhotoVK> list;
    // A row is due when its age exceeds the interval. With -1 even an age of 0 does, so the
    // pending marks alone decide this list.
    ASSERT_TRUE(base->LoadPhotoUpdates(list, 0, -1));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].PeerId, 1);
    EXPECT_EQ(list[1].PeerId, ChatPeer(2));

    // A peer that is not stored still counts as a statement that ran.
    EXPECT_TRUE(base->SetPhotoPending(99, nullptr, true));
    const std::vector<TPeerPhotoVK> none;
    EXPECT_FALSE(base->SetPhotoPending(0, &none, true));
}

TEST_F(PeerPictures, AFailedUserUpdateLeavesTheChatsAlone)
{
    Put(Chat(1, "C"));
    ASSERT_TRUE(base->Connection.exec("UPDATE chats SET upd_ph=0;"));
    // The trigger refuses updates but not inserts, so user 1 can still be stored below. It fires
    // per row, so that user has to exist for the update to fail.
    ASSERT_TRUE(base->Connection.exec("CREATE TRIGGER refuse BEFORE UPDATE ON users "
                                      "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    Put(User(1, "U", "", 3, "http://x/u.jpg"));
    const std::vector<TPeerPhotoVK> mixed = Peers({1, ChatPeer(1)});
    EXPECT_FALSE(base->SetPhotoPending(0, &mixed, true));
    EXPECT_FALSE(base->SetPhotoRequested(mixed));
    EXPECT_EQ(scalar("SELECT upd_ph + upd_rq FROM chats;"), 0);
    EXPECT_GE(logLines("refused"), 2);
}

TEST_F(PeerPictures, StaleUsers)
{
    Put(User(1, "A", "", 3));
    // User 2 is one second past the limit, user 3 exactly at it and user 6 one second old. Only
    // rows strictly older than 10800 seconds are stale, and a negative id counts like any other.
    ASSERT_TRUE(base->Connection.exec("INSERT INTO users (user_id, last_upd) VALUES "
                                      "(2, 1700000000 - 10801), (3, 1700000000 - 10800), "
                                      "(-4, 1600000000), (5, 1600000000), (6, 1699999999);"));
    TSomeIdList ids;
    ids.Add({77});
    ASSERT_TRUE(base->LoadStaleUsers(ids, 30, 10800));
    std::vector<int64_t> got;
    for (const TSomeIdRec &r : ids)
        got.push_back(r.Id);
    // The id 77 was there before the call and must stay first. The rest is sorted because the test
    // asks for no order among the stale users.
    std::sort(got.begin() + 1, got.end());
    EXPECT_EQ(got, (std::vector<int64_t>{77, -4, 2, 5}));

    TSomeIdList limited;
    ASSERT_TRUE(base->LoadStaleUsers(limited, 2, 10800));
    EXPECT_EQ(limited.Count(), 2);
}

} // namespace
