/*
 * Checks how users, names, chats and apps are written to the store and read back, and what the
 * calls report. A setter compares the record with the stored row, returns true when it wrote
 * something, and fills fields such as PhotoChanged or the time stamp in the caller's record. Reads
 * of users and chats also hand the rows to the fixture's fake caches, so tests clear those before
 * the calls they measure. Further tests cover the trash for chats, texts built from stored names,
 * and the last activity, which only moves forward.
 */
#include "foundation/message_ops.h"
#include "peer_store_fixture.h"
#include "store/message_blobs.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

namespace
{

using PeerRows = PeerStoreFixture;

// Name and action texts fall back to this when a row they need is not stored.
const QString kUnknown = QStringView(kUnknownSenderName).toString();

TEST_F(PeerRows, NewUsersAreInsertedWithTheirNonEmptyColumns)
{
    // A record that holds nothing but its id is not worth a row: the call returns false and the
    // table stays empty.
    TUserVK empty;
    empty.Id = 10;
    EXPECT_FALSE(base->SetUser(10, empty, false));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM users;"), 0);

    TUserVK plain = User(11, "Ann", "", 0);
    ASSERT_TRUE(base->SetUser(11, plain, false));
    EXPECT_FALSE(plain.PhotoChanged);
    // Without a photo the mark stays NULL rather than 0, and a last_seen that was not set is NULL
    // as well.
    EXPECT_EQ(scalar("SELECT upd_ph IS NULL FROM users WHERE user_id=11;"), 1);
    EXPECT_EQ(scalar("SELECT friend FROM users WHERE user_id=11;"), 0);
    EXPECT_EQ(scalar("SELECT last_seen IS NULL FROM users WHERE user_id=11;"), 1);

    TUserVK pictured = User(12, "Bob", "Roe", 3, "http://x/b.jpg");
    pictured.LastSeen = 1600000000;
    pictured.Gender = 2;
    ASSERT_TRUE(base->SetUser(12, pictured, true));
    EXPECT_TRUE(pictured.PhotoChanged);
    // The call fills PhotoChanged and LastUpdate in the record it was given, which is why the
    // record can be compared as a whole with the row read back below.
    EXPECT_EQ(pictured.LastUpdate, now);
    EXPECT_EQ(scalar("SELECT upd_ph FROM users WHERE user_id=12;"), 1);

    TUserVK back;
    ASSERT_TRUE(base->GetUser(12, back));
    EXPECT_EQ(back, pictured);
    EXPECT_FALSE(base->GetUser(13, back));
}

TEST_F(PeerRows, KnownUsersWriteOnlyWhatChanged)
{
    TUserVK stored = User(20, "Ann", "Lee", 3, "http://x/a.jpg");
    stored.LastActivity = 1500000000;
    Put(stored);
    // The first write marked the picture as pending. With the mark cleared, the checks below can
    // tell whether a later write sets it again.
    ASSERT_TRUE(base->Connection.exec("UPDATE users SET upd_ph=0 WHERE user_id=20;"));

    TUserVK same = stored;
    EXPECT_FALSE(base->SetUser(20, same, false));
    // PhotoChanged is a result of the call and not stored data, so flipping it must not count as a
    // difference.
    same.PhotoChanged = !same.PhotoChanged;
    EXPECT_FALSE(base->SetUser(20, same, false));

    // An answer without activity keeps the known one and writes nothing for it.
    TUserVK fresh = stored;
    fresh.LastActivity = 0;
    EXPECT_FALSE(base->SetUser(20, fresh, false));
    EXPECT_EQ(fresh.LastActivity, 1500000000);
    fresh.LastName = "Lee-Smith";
    ASSERT_TRUE(base->SetUser(20, fresh, false));
    EXPECT_EQ(scalar("SELECT last_act FROM users WHERE user_id=20;"), 1500000000);
    EXPECT_EQ(text("SELECT last_name FROM users WHERE user_id=20;"), "Lee-Smith");
    // The photo is the same as before, so writing the new last name must not queue the picture
    // again.
    EXPECT_EQ(scalar("SELECT upd_ph FROM users WHERE user_id=20;"), 0);

    // A new photo marks the picture to be fetched again.
    fresh.Photo = "http://x/a2.jpg";
    // Reset by hand, so that the true seen after the call can only come from the call.
    fresh.PhotoChanged = false;
    ASSERT_TRUE(base->SetUser(20, fresh, false));
    EXPECT_TRUE(fresh.PhotoChanged);
    EXPECT_EQ(scalar("SELECT upd_ph FROM users WHERE user_id=20;"), 1);

    // A record of another user changes nothing.
    TUserVK other = User(21, "X", "Y", 3);
    EXPECT_FALSE(base->SetUser(20, other, false));
}

TEST_F(PeerRows, ReadingUserRowsRefreshesTheCache)
{
    Put(User(30, "Ann", "Lee", 3));
    // Cleared so that the count of three below covers the reads alone.
    fake.Users.clear();
    TUserVK u;
    ASSERT_TRUE(base->GetUser(30, u));
    ASSERT_TRUE(base->GetUserPrivate(30, u));
    // A read through the caller's own query has to reach the cache just like one through the
    // store's.
    SqlQuery own(base->Connection);
    ASSERT_TRUE(base->GetUser(30, u, &own));
    ASSERT_EQ(fake.Users.size(), 3u);
    for (const TUserVK &cached : fake.Users)
        EXPECT_EQ(cached, u);
}

TEST_F(PeerRows, NamesInsertAndUpdateByUserAndCase)
{
    TUserNameVK acc{40, 3, "Annu", "Leeu"};
    ASSERT_TRUE(base->SetName(40, 3, acc));
    // A row is identified by user and case together: this one stands beside the row for case 3 and
    // does not replace it.
    TUserNameVK gen{40, 1, "Anny", "Leey"};
    ASSERT_TRUE(base->SetName(40, 1, gen));
    EXPECT_FALSE(base->SetName(40, 3, acc));

    acc.LastName = "Other";
    ASSERT_TRUE(base->SetName(40, 3, acc));
    TUserNameVK back;
    ASSERT_TRUE(base->GetName(40, 3, back));
    EXPECT_EQ(back, acc);
    ASSERT_TRUE(base->GetNamePrivate(40, 1, back));
    EXPECT_EQ(back, gen);
    EXPECT_FALSE(base->GetName(40, 2, back));
    // Names are kept apart from user records, so neither writing nor reading them reports a user.
    EXPECT_TRUE(fake.Users.empty());
}

TEST_F(PeerRows, ChatsKeepTheirMembersAndFillTheCaches)
{
    TChatUsersVK members;
    // Ids 100 to 399 and the account make 301 members, but only 100 and the account get user rows.
    // Reading the chat can thus pass on two users at most.
    for (int64_t id = 100; id < 400; ++id)
        members.push_back({id, 7, id == 100 ? "hi" : ""});
    members.push_back({kSelf, 7, ""});
    Put(User(100, "Member", "One", 0));
    Put(User(kSelf, "Me", "Self", 0));

    TChatVK chat = Chat(5, "Team", "", members);
    ASSERT_TRUE(base->SetChat(5, chat));
    // A chat stored for the first time counts as having a changed photo even though its photo is
    // empty.
    EXPECT_TRUE(chat.PhotoChanged);
    EXPECT_EQ(scalar("SELECT upd_ph FROM chats WHERE chat_id=5;"), 1);

    fake.Users.clear();
    fake.Chats.clear();
    TChatVK back;
    ASSERT_TRUE(base->GetChat(5, back));
    EXPECT_EQ(back, chat);
    ASSERT_EQ(fake.Chats.size(), 1u);
    EXPECT_EQ(fake.Chats[0].Rec, chat);
    EXPECT_TRUE(fake.Chats[0].Overwrite);
    // Only stored members other than the account reach the user cache.
    ASSERT_EQ(fake.Users.size(), 1u);
    EXPECT_EQ(fake.Users[0].Id, 100);

    EXPECT_FALSE(base->SetChat(5, chat));
    TChatVK grown = chat;
    grown.Users.push_back({500, 100, ""});
    ASSERT_TRUE(base->SetChat(5, grown));
    // The mark from the first write survives a change of members. It is then cleared to show that
    // a new title does not set it either.
    EXPECT_EQ(scalar("SELECT upd_ph FROM chats WHERE chat_id=5;"), 1);
    ASSERT_TRUE(base->Connection.exec("UPDATE chats SET upd_ph=0;"));
    grown.Title = "Team 2";
    ASSERT_TRUE(base->SetChat(5, grown));
    EXPECT_EQ(scalar("SELECT upd_ph FROM chats WHERE chat_id=5;"), 0);
    ASSERT_TRUE(base->GetChat(5, back));
    // The 301 members and the added one are still there, so the update of the title left the
    // member list alone.
    EXPECT_EQ(back.Users.size(), members.size() + 1);
    EXPECT_EQ(back.Title, "Team 2");
}

TEST_F(PeerRows, NewChatWithoutMembersStoresNoMemberBlob)
{
    TChatVK chat = Chat(6, "", "");
    ASSERT_TRUE(base->SetChat(6, chat));
    // The column is NULL when there are no members, and reading it back has to give an empty list
    // rather than fail.
    EXPECT_EQ(scalar("SELECT users IS NULL FROM chats WHERE chat_id=6;"), 1);
    EXPECT_EQ(scalar("SELECT upd_ph FROM chats WHERE chat_id=6;"), 1);
    TChatVK back;
    ASSERT_TRUE(base->GetChat(6, back));
    EXPECT_TRUE(back.Users.empty());
}

TEST_F(PeerRows, TrashAndRestoreChats)
{
    EXPECT_FALSE(base->TrashChat(8));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM xdchats;"), 0);

    Put(Chat(8, "Old", "http://x/c.jpg", {{2, 3, ""}}));
    ASSERT_TRUE(base->TrashChat(8));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM chats;"), 0);
    EXPECT_EQ(text("SELECT title FROM xdchats WHERE chat_id=8;"), "Old");

    // A chat stored again meanwhile can't be overwritten by its trash copy, and the restore
    // that finds it is no failure of the transaction it runs in.
    Put(Chat(8, "New"));
    // The lambda turns the expected refusal into true, so the outer call succeeds only if the
    // transaction itself goes through.
    EXPECT_TRUE(base->InOneTransaction([&] { return !base->RestoreChat(8); }));
    EXPECT_EQ(logLines("SQL_Error: "), 0);
    EXPECT_EQ(text("SELECT title FROM chats WHERE chat_id=8;"), "New");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM xdchats;"), 1);

    // The newer row has to go before the trash copy can take its id. With false the copy in
    // xdchats stays, which the restore needs.
    ASSERT_TRUE(base->DeleteChat(8, false));
    ASSERT_TRUE(base->RestoreChat(8));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM xdchats;"), 0);
    TChatVK back;
    ASSERT_TRUE(base->GetChat(8, back));
    EXPECT_EQ(back.Title, "Old");
    EXPECT_EQ(back.Users, (TChatUsersVK{{2, 3, ""}}));
    // The restore used up the trash copy, so a second one finds nothing to bring back.
    EXPECT_FALSE(base->RestoreChat(8));
    EXPECT_TRUE(base->DeleteChat(99, true));
}

TEST_F(PeerRows, AppsAreStampedWhenWritten)
{
    TAppInfoVK app{3140623, "Phone", 0};
    ASSERT_TRUE(base->SetApp(3140623, app));
    EXPECT_EQ(app.Time, now);
    // Within the same second the record equals its row, stamp included. One second later the stamp
    // alone differs, and that is enough for a write.
    EXPECT_FALSE(base->SetApp(3140623, app));
    ++now;
    ASSERT_TRUE(base->SetApp(3140623, app));
    TAppInfoVK back;
    ASSERT_TRUE(base->GetApp(3140623, back));
    EXPECT_EQ(back, (TAppInfoVK{3140623, "Phone", now}));
    EXPECT_FALSE(base->GetApp(1, back));
}

TEST_F(PeerRows, AuthorNames)
{
    Put(User(kSelf, "Me", "Self", 0));
    Put(User(50, "Ann", "Lee", 3));
    int64_t author = 0;
    EXPECT_EQ(base->GetAuthorName(50, 0, author), "Ann Lee");
    EXPECT_EQ(author, 50);
    // The outgoing flag makes the account the author, whichever user is passed. The author's id is
    // filled in even when no name is found, as for 51 below.
    EXPECT_EQ(base->GetAuthorName(50, kMsgOutgoing | kMsgUnread, author), "Me Self");
    EXPECT_EQ(author, kSelf);
    EXPECT_EQ(base->GetAuthorName(51, kMsgUnread, author), kUnknown);
    EXPECT_EQ(author, 51);
}

TEST_F(PeerRows, ActionTextNeedsTheActorAndTheMembersAccusative)
{
    const TChatActionVK invite{kActionInviteUser, 61, "", ""};
    // The text needs two rows: the actor in users and the member's name in case 3. They are added
    // one at a time, and the answer stays unknown until both are there.
    EXPECT_EQ(base->GetActionText(60, invite, true), kUnknown);
    Put(User(60, "Ann", "Lee", 3));
    EXPECT_EQ(base->GetActionText(60, invite, true), kUnknown);
    TUserNameVK acc{61, 3, "Boba", "Roea"};
    ASSERT_TRUE(base->SetName(61, 3, acc));
    TUserVK actor;
    ASSERT_TRUE(base->GetUser(60, actor));
    EXPECT_EQ(base->GetActionText(60, invite, true), FormatChatAction(actor, acc, invite, true));
    // The member's name is stored by now, so it is the absent actor 62 that makes this unknown.
    EXPECT_EQ(base->GetActionText(62, invite, false), kUnknown);

    // An action without a member needs the actor only.
    const TChatActionVK title{kActionTitleUpdate, 0, "New", ""};
    EXPECT_EQ(base->GetActionText(60, title, false),
              FormatChatAction(actor, TUserNameVK(), title, false));
}

TEST_F(PeerRows, LastActivityOnlyMovesForwardForStoredUsers)
{
    TUserVK u = User(70, "Ann", "Lee", 3);
    u.LastActivity = 1600000000;
    Put(u);
    Put(User(-70, "Club", "", 0));
    fake.Users.clear();

    // None of these ids may be taken for user 70: a negative one, a chat's, and one below
    // EmailPeerBase. The row for -70 exists, so its refusal comes from the kind of id and not from
    // a missing row.
    EXPECT_FALSE(base->SetLastActivity(-70, 1700000000));
    EXPECT_FALSE(base->SetLastActivity(ChatPeerBase + 70, 1700000000));
    EXPECT_FALSE(base->SetLastActivity(EmailPeerBase - 70, 1700000000));
    EXPECT_TRUE(fake.Users.empty()) << "no statement for peers that are not users";

    // This time is older than the stored 1600000000. User 71 has no row, and the call must not
    // create one.
    EXPECT_FALSE(base->SetLastActivity(70, 1500000000));
    EXPECT_FALSE(base->SetLastActivity(71, 1700000000));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM users WHERE user_id=71;"), 0);

    fake.Users.clear();
    // A time of 0 stands for the present moment of the clock.
    ASSERT_TRUE(base->SetLastActivity(70, 0));
    EXPECT_EQ(scalar("SELECT last_act FROM users WHERE user_id=70;"), now);
    ASSERT_FALSE(fake.Users.empty());
    EXPECT_EQ(fake.Users.back().LastActivity, now);
}

// SQLite calls this before each commit. Returning 0 lets the commit go on, while any other value
// would turn it into a rollback.
int CountCommit(void *commits)
{
    ++*static_cast<int *>(commits);
    return 0;
}

TEST_F(PeerRows, LastActivityFromIncomingMessagesInOneTransaction)
{
    for (int64_t id : {80, 81, 82, 83})
        Put(User(id, "U", QString::number(id), 3));
    // User 80 gets 3000 and not 5000, because rows with the lowest flag bit set are passed over.
    // That bit also rules out message 7, and message 6 was written in a chat, so 83 gets nothing.
    // User 84 has no row to update.
    ASSERT_TRUE(base->Connection.exec(
        "INSERT INTO messages (msg_id, peer_id, user_id, msg_dt, flags) VALUES "
        "(1, 80, 80, 1000, 0), (2, 80, 80, 3000, 2), (3, 80, 80, 5000, 1),"
        "(4, 81, 81, 2000, 0), (5, 82, 82, 0, 0), (6, 2000000005, 83, 9000, 0),"
        "(7, 83, 83, 4000, 3), (8, 84, 84, 7000, 0);"));
    int commits = 0;
    sqlite3_commit_hook(base->Connection.handle(), CountCommit, &commits);
    ASSERT_TRUE(base->RefreshLastActivity());
    sqlite3_commit_hook(base->Connection.handle(), nullptr, nullptr);
    // One commit covers all the users. An update that committed by itself would raise the count.
    EXPECT_EQ(commits, 1);
    EXPECT_FALSE(base->Connection.inTransaction());

    const std::pair<int64_t, int64_t> expected[] = {{80, 3000}, {81, 2000}, {82, 0}, {83, 0}};
    for (const auto &[id, act] : expected)
        EXPECT_EQ(
            scalar(QString("SELECT IFNULL(last_act, 0) FROM users WHERE user_id=%1;").arg(id)), act)
            << id;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM users WHERE user_id=84;"), 0);

    // Inside the caller's transaction it neither commits nor complains.
    base->StartTransaction();
    ASSERT_TRUE(base->RefreshLastActivity());
    EXPECT_TRUE(base->Connection.inTransaction());
    EXPECT_TRUE(base->Commit());
    // SQLite refuses a BEGIN inside an open transaction with an error that contains this word, so
    // an empty result means none was tried.
    EXPECT_EQ(logLines("transaction"), 0);
}

} // namespace
