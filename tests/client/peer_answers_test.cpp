/*
 * Feeds API answers to TClientVK and checks what reaches the store, the caches and the callbacks.
 * The helper answer() wraps a JSON fragment as a response and hands it to Parse_Response, where
 * the method id picks the reader; that reader writes through the global BaseSQL and then reports
 * through a callback. Tests read rows back from base, look at fake for what the caches were told,
 * and compare the recorded events. BaseSQL and VeltoWork are shared by the process, so the fixture
 * swaps its own values in and puts the old ones back.
 */
#include "client/client_vk.h"

#include "foundation/message_bus.h"
#include "platform/message_target.h"
#include "sent_requests.h"
#include "store/peer_store_fixture.h"
#include "support/event_loop.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <optional>
#include <string>
#include <string_view>

namespace
{

// A store the readers write to, with a host window that counts the avatar reloads posted.
class PeerAnswersTest : public PeerStoreFixture
{
protected:
    void SetUp() override
    {
        PeerStoreFixture::SetUp();
        // The readers find the store through this global, so it points to the fixture's base
        // during the test. The base class's SetUp has to run first, since base is used here.
        savedBase = BaseSQL;
        BaseSQL = base.get();
        savedCookie = VeltoWork.MsgCookie;
        // A fixed seed makes the generator give the same numbers in every run.
        std::mt19937 random(7);
        VeltoWork.MsgCookie = DrawMsgCookie(random);
        hostWnd = std::make_unique<MessageTarget>([this](AppMessage &m) {
            if (m.Msg == AC_RELOADAVATARS)
                ++reloads;
            return int64_t(0);
        });
        // The function captures this fixture, so TearDown must clear it before the fixture is
        // destroyed.
        VeltoWork.GetHostWnd = [this] { return hostWnd->handle(); };
        // Callbacks that name a peer or an app record its id; the others record a code: -1 for
        // peers, -2 for users, -3 for names. Community ids are negative too, so tests should keep
        // away from communities 1 to 3, whose ids would look like these codes.
        client.OnPeerInfo = [this](TClientVK *, int64_t id) { events.push_back(id); };
        client.OnPeersInfo = [this](TClientVK *) { events.push_back(-1); };
        client.OnUsers = [this](TClientVK *) { events.push_back(-2); };
        client.OnNames = [this](TClientVK *) { events.push_back(-3); };
        client.OnAppInfo = [this](TClientVK *, int64_t id) { events.push_back(id); };
        client.OnSearchResults = [this](TClientVK *, const TSomeIdList &ids, int32_t tag) {
            for (int32_t i = 0; i < ids.Count(); ++i)
                found.push_back(ids[i].Id);
            searchTags.push_back(tag);
        };
    }

    void TearDown() override
    {
        VeltoWork.GetHostWnd = nullptr;
        VeltoWork.MsgCookie = savedCookie;
        BaseSQL = savedBase;
        PeerStoreFixture::TearDown();
    }

    // The answer through the dispatch, as the request manager hands it over.
    void answer(int32_t methodId, const char *response, int64_t data2 = 0, int64_t data1 = 0)
    {
        // An ASSERT in this helper leaves only the helper, so a failed parse does not stop the
        // calling test. In the argument list data2 comes before data1, because more tests need it.
        TRequestInfo req;
        req.Data1 = data1;
        req.Data2 = data2;
        int32_t code = 0;
        QString msg, redirect;
        const QByteArray body = QByteArray("{\"response\": ") + response + "}";
        ASSERT_TRUE(client.Parse_Response(methodId, body, code, msg, redirect, req, nullptr));
        ASSERT_EQ(code, 0);
    }

    int postedReloads()
    {
        // Posted messages arrive when the event loop runs, so it is given a short while first. The
        // result is the total since the test began, which is why callers compare it with an
        // earlier count.
        torva::test::processEventsFor(20);
        return reloads;
    }

    TUserVK storedUser(int64_t id)
    {
        TUserVK user;
        // A missing user is recorded as a failure with its id, and a default record is returned so
        // that the test goes on.
        EXPECT_TRUE(base->GetUser(id, user)) << id;
        return user;
    }

    TClientVK client;
    TBaseSQL *savedBase = nullptr;
    int32_t savedCookie = 0;
    std::unique_ptr<MessageTarget> hostWnd;
    int reloads = 0;
    std::vector<int64_t> events;
    std::vector<int64_t> found;
    std::vector<int32_t> searchTags;
};

TEST_F(PeerAnswersTest, UsersAreStoredCachedAndFlagged)
{
    // Six entries, three users: an entry without an id, one that is not an object and one whose id
    // is not a number are skipped without spoiling the rest.
    answer(403, R"([
        {"id": 5, "first_name": " Ann ", "last_name": "Lee", "friend_status": 3, "sex": 1,
         "photo_100": "p5", "last_seen": {"time": 1700000000, "platform": 7}},
        {"id": 6, "first_name": "Bob", "deactivated": "DELETED"},
        {"id": 7, "first_name": "Cy", "deactivated": "banned"},
        {"first_name": "no id"}, "junk", {"id": "x"}
    ])");
    EXPECT_EQ(events, std::vector<int64_t>{-2});
    // Reading rows back reports to the cache as well, so the writes are counted first.
    ASSERT_EQ(fake.Users.size(), 3u);
    EXPECT_EQ(fake.Users[0].Id, 5);
    const TUserVK ann = storedUser(5);
    // The spaces around the name are kept as they came.
    EXPECT_EQ(ann.FirstName, " Ann ");
    EXPECT_EQ(ann.LastName, "Lee");
    EXPECT_EQ(ann.FriendStatus, 3);
    EXPECT_EQ(ann.Gender, 1);
    EXPECT_EQ(ann.Photo, "p5");
    EXPECT_EQ(ann.LastSeen, 1700000000);
    EXPECT_EQ(ann.Platform, 7);
    // "DELETED" gives flag 2 and "banned" gives 1; the letter case of the word does not matter.
    EXPECT_EQ(storedUser(6).Flags, 2);
    EXPECT_EQ(storedUser(7).Flags, 1);
    EXPECT_EQ(base->RowCount("users"), 3);
}

TEST_F(PeerAnswersTest, OnlyAChangedPictureReloadsAvatars)
{
    answer(1302, R"([{"id": 5, "first_name": "A", "photo_100": "one"}])");
    // Taken as a starting point, with no claim about how many reloads the first picture causes.
    // The same address again must add none, and a new one exactly one.
    const int afterFirst = postedReloads();
    answer(1302, R"([{"id": 5, "first_name": "A", "photo_100": "one"}])");
    EXPECT_EQ(postedReloads(), afterFirst);
    answer(1302, R"([{"id": 5, "first_name": "A", "photo_100": "two"}])");
    EXPECT_EQ(postedReloads(), afterFirst + 1);
    // The answer is reported each time, also when nothing in it changed.
    EXPECT_EQ(events, (std::vector<int64_t>{-1, -1, -1}));
}

TEST_F(PeerAnswersTest, UsersGetInfoReportsTheLastUser)
{
    // Of several users the last id, 9, is reported; an empty answer still calls back, with 0.
    answer(301, R"([{"id": 5}, {"id": 9}])");
    answer(301, R"([])");
    EXPECT_EQ(events, (std::vector<int64_t>{9, 0}));
}

TEST_F(PeerAnswersTest, ChatInfoStoresMembersAsUsers)
{
    answer(300, R"([{"id": 3, "admin_id": 5, "title": "T", "photo_200": "p200",
        "photo_50": "p50", "kicked": 1, "users": [
            {"id": 5, "first_name": "Ann", "invited_by": 5},
            {"id": -20, "first_name": "Club", "invited_by": "6"}]}, {"title": "no id"}])");
    // The entry without an id is not stored but is still reported, as the peer of chat 0.
    EXPECT_EQ(events, (std::vector<int64_t>{ChatPeer(3), ChatPeer(0)}));
    ASSERT_EQ(fake.Chats.size(), 1u);
    EXPECT_TRUE(fake.Chats[0].Overwrite);
    TChatVK chat;
    ASSERT_TRUE(base->GetChat(3, chat));
    // The "kicked" field sets its bit next to the one that marks the full information as read.
    EXPECT_EQ(chat.Flags, kChatFullInfoRead | kChatUserKicked);
    EXPECT_EQ(chat.AdminId, 5);
    // With both sizes present, photo_200 is taken over photo_50.
    EXPECT_EQ(chat.Photo, "p200");
    // The member list keeps a name for the community and none for the user, whose name field stays
    // empty. The inviter "6" is read as a number although it came as a string.
    EXPECT_EQ(chat.Users, (TChatUsersVK{{5, 5, ""}, {-20, 6, "Club"}}));
    EXPECT_EQ(storedUser(-20).FirstName, "Club");
}

// The caches take only what a commit kept: an answer the store took back, because its commit
// was refused or because a look of it failed (here the look at the stored chat a message's chat
// fields merge with), leaves no user and no chat in them, not even a row read on the way. Kept,
// the same answer hands them the chat with its stored flags and members.
TEST_F(PeerAnswersTest, CachesTakeOnlyWhatACommitKept)
{
    // The stored chat has flags and members that the message below does not mention, so the last
    // part of the test can tell whether they were merged in.
    TChatVK club = Chat(8, "Old");
    club.Flags = kChatFullInfoRead | kChatUserLeft;
    club.Users = {{5, 5, ""}, {6, 5, ""}};
    Put(club);
    Put(User(5, "Ann", "Lee", 0));
    struct Case {
        const char *Name;
        int32_t MethodId;
        const char *Response;
        int64_t Data2;
    };
    const char *const chatMessage =
        R"({"items": [{"id": 50, "user_id": 5, "chat_id": 8, "title": "New", "body": "m"}]})";
    const Case cases[] = {
        {"fetched chat message", 405, chatMessage, 0},
        {"users", 403, R"([{"id": 5, "first_name": "Anna"}, {"id": 7, "first_name": "Cy"}])", 0},
        {"chat info", 300, R"([{"id": 8, "title": "T", "users": [{"id": 6, "first_name": "Bo"}]}])",
         0},
        {"catch-up", 401,
         R"({"history": [], "messages": {"items": []}, "new_pts": 1,)"
         R"( "profiles": [{"id": 7, "first_name": "Cy"}], "chats": [{"id": 8, "title": "T"}]})",
         0},
        {"search", 411,
         R"([{"type": "profile", "id": 7, "first_name": "Cy"}, {"type": "chat", "id": 8}])", 1},
        {"groups", 302, R"([{"id": 10, "name": "Club"}])", 0},
    };
    // Denies the first statement that reads the chats table (a cached one is prepared again).
    const auto denyFirstChatRead = [](void *denied, int action, const char *table, const char *,
                                      const char *, const char *) {
        bool &done = *static_cast<bool *>(denied);
        // Everything but a read of the chats table is allowed, and after the first denial those
        // reads are allowed too, so exactly one look fails.
        if (action != SQLITE_READ || done || !table || std::string_view(table) != "chats")
            return SQLITE_OK;
        done = true;
        return SQLITE_DENY;
    };
    for (const bool lookFails : {false, true}) {
        for (const Case &c : cases) {
            // The failing look belongs to the merge of a message's chat fields, so the second
            // round runs just the fetched message.
            if (lookFails && c.MethodId != 405)
                continue;
            SCOPED_TRACE(std::string(c.Name) + (lookFails ? ", the look failed" : ", refused"));
            fake.Users.clear();
            fake.Chats.clear();
            bool denied = false;
            // An optional lets the refusal start in one branch and end at reset(), before the next
            // row.
            std::optional<RefusedTransactions> refused;
            if (lookFails)
                sqlite3_set_authorizer(base->Connection.handle(), denyFirstChatRead, &denied);
            else
                refused.emplace(*base, RefusedTransactions::TWay::Commit);
            // A fetch names the message it asked for.
            answer(c.MethodId, c.Response, c.Data2, c.MethodId == 405 ? 50 : 0);
            // The authorizer holds a pointer to the local "denied", so it must be removed before
            // that variable goes out of scope.
            sqlite3_set_authorizer(base->Connection.handle(), nullptr, nullptr);
            refused.reset();
            // The answer() helper has already seen code 0, so a store that failed shows in
            // AnswerStored and not in the error code.
            EXPECT_FALSE(client.AnswerStored);
            // In the second round the denial must really have happened; otherwise the empty caches
            // would prove nothing.
            EXPECT_TRUE(!lookFails || denied);
            EXPECT_EQ(fake.Users.size(), 0u);
            EXPECT_EQ(fake.Chats.size(), 0u);
        }
    }
    // The same answer again, now with nothing refused: the title comes from the message, the flags
    // and members from the stored chat.
    answer(405, chatMessage, 0, 50);
    EXPECT_TRUE(client.AnswerStored);
    ASSERT_FALSE(fake.Chats.empty());
    const TChatVK &cached = fake.Chats.back().Rec;
    EXPECT_EQ(cached.Title, "New");
    EXPECT_EQ(cached.Flags, kChatFullInfoRead | kChatUserLeft);
    EXPECT_EQ(cached.Users, club.Users);
}

TEST_F(PeerAnswersTest, ChatIdsWithoutAPeerIdAreNotStored)
{
    // The last id's peer id would not fit in 64 bits.
    answer(300, R"([{"id": -4, "title": "negative"},
        {"id": 9223372036854775000, "title": "too large"}, {"id": 6, "title": "fine"}])");
    // 9223372036854775000 is 807 below the largest 64-bit value, so adding 2000000000 would
    // overflow. A refused id is reported as the peer of chat 0, and the valid chat after it is
    // still stored.
    EXPECT_EQ(events, (std::vector<int64_t>{ChatPeer(0), ChatPeer(0), ChatPeer(6)}));
    ASSERT_EQ(fake.Chats.size(), 1u);
    TChatVK chat;
    EXPECT_FALSE(base->GetChat(-4, chat));
    EXPECT_FALSE(base->GetChat(9223372036854775000, chat));
    EXPECT_TRUE(base->GetChat(6, chat));
}

TEST_F(PeerAnswersTest, ChatPhotoKeyOrderAndMergeModes)
{
    TChatVK stored = Chat(4, "Old", "", {{5, 1, ""}});
    stored.Flags = kChatFullInfoRead | kChatUserLeft;
    ASSERT_TRUE(base->SetChat(4, stored));

    // A message's chat fields with merge keep the stored flags and members.
    TChatVK fromMessage;
    // With mode 1 the chat is taken from "chat_id", so 4 is used and the 99 in "id", which belongs
    // to the message, is not.
    client.Parse_Chat(*ParseJson(R"({"chat_id": 4, "id": 99, "title": "New",
        "photo_100": "", "photo_200": "later"})"),
                      fromMessage, 1, true);
    EXPECT_EQ(fromMessage.ChatId, 4);
    EXPECT_EQ(fromMessage.Flags, kChatFullInfoRead | kChatUserLeft);
    EXPECT_EQ(fromMessage.Users, (TChatUsersVK{{5, 1, ""}}));
    EXPECT_EQ(fromMessage.Photo, ""); // a present empty key still wins
    TChatVK reread;
    ASSERT_TRUE(base->GetChat(4, reread));
    EXPECT_EQ(reread.Title, "New");

    // Without merge the bits read replace the stored ones.
    TChatVK plain;
    // Mode 2 reads the chat from "id". Both stored bits go, the one for full information included,
    // and the kicked bit alone is left.
    client.Parse_Chat(*ParseJson(R"({"id": 4, "title": "New", "kicked": 1})"), plain, 2, false);
    EXPECT_EQ(plain.Flags, kChatUserKicked);
    ASSERT_TRUE(base->GetChat(4, reread));
    EXPECT_EQ(reread.Flags, kChatUserKicked);
}

TEST_F(PeerAnswersTest, GroupsAreStoredUnderNegativeIds)
{
    answer(302, R"([{"id": 10, "name": "First", "photo_100": "g10"},
                    {"id": 0, "name": "none"}, {"id": 11, "name": "Second"}])");
    // The last community is reported under its negative id; the entry with id 0 is neither stored
    // nor counted in the two rows below.
    EXPECT_EQ(events, std::vector<int64_t>{-11});
    EXPECT_EQ(storedUser(-10).FirstName, "First");
    EXPECT_EQ(storedUser(-10).Photo, "g10");
    EXPECT_EQ(base->RowCount("users"), 2);
    answer(1301, R"([{"id": 12, "name": "Third"}])");
    // Method 1301 stores communities in the same way as 302 but reports with the general code
    // instead of an id.
    EXPECT_EQ(events.back(), -1);
    EXPECT_EQ(storedUser(-12).FirstName, "Third");
}

TEST_F(PeerAnswersTest, NamesTakeTheCaseOfTheMethod)
{
    answer(502, R"([{"id": 5, "first_name": "Anny", "last_name": "Leey"},
                    {"first_name": "no id"}])");
    EXPECT_EQ(events, std::vector<int64_t>{-3});
    TUserNameVK name;
    // Method 502 files the names under case 2, and case 0 stays without a row.
    ASSERT_TRUE(base->GetName(5, 2, name));
    EXPECT_EQ(name.FirstName, "Anny");
    EXPECT_EQ(name.LastName, "Leey");
    EXPECT_FALSE(base->GetName(5, 0, name));
}

TEST_F(PeerAnswersTest, AppsReportEvenUnchanged)
{
    const char *apps = R"({"items": [{"id": 0, "title": "zero"}, {"id": 44, "title": " App "}]})";
    answer(600, apps);
    answer(600, apps);
    // The second answer changes nothing in the store and is reported all the same. The app with id
    // 0 is skipped, so 44 is the id in both events.
    EXPECT_EQ(events, (std::vector<int64_t>{44, 44}));
    TAppInfoVK app;
    ASSERT_TRUE(base->GetApp(44, app));
    // An app title loses its outer spaces, unlike the user name in the first test.
    EXPECT_EQ(app.Title, "App");
    EXPECT_FALSE(base->GetApp(0, app));
}

TEST_F(PeerAnswersTest, SearchListsEachPeerOnceInAnswerOrder)
{
    answer(411, R"([
        {"type": "profile", "id": 5, "first_name": "Ann"},
        {"type": "CHAT", "id": 3, "title": "Chat"},
        {"type": "email", "id": 8},
        {"type": "page", "id": 10, "name": "Club"},
        {"type": "profile", "id": 5, "first_name": "Ann"},
        {"type": "group", "id": 0, "name": "bad"},
        {"type": 5, "id": 6}, {"type": "app", "id": 7}
    ])",
           (int64_t(1) << 32) | 77);
    // The second entry for user 5 is dropped, "CHAT" matches whatever its case, and a page becomes
    // the negative id -10. Unknown types, a type that is not a string and a group with id 0 add
    // nothing.
    EXPECT_EQ(found, (std::vector<int64_t>{5, ChatPeer(3), -10}));
    // The callback gets the low 32 bits of Data2: the bit set at position 32 is cut off and 77
    // remains.
    EXPECT_EQ(searchTags, std::vector<int32_t>{77});
    answer(411, "[]");
    // An empty result is reported too, so a search that finds nothing still finishes.
    EXPECT_EQ(searchTags.size(), 2u);
}

TEST_F(PeerAnswersTest, ACommunityWithoutPictureIsAskedForItsOwnInformation)
{
    torva::test::SentRequests requests;
    answer(403, R"([{"id": -20, "first_name": "Club", "photo_max": "m"},
                    {"id": -21, "photo_100": "has", "photo_max": "m"},
                    {"id": 22, "photo_max": "m"}, {"id": -23}])");
    const auto sent = requests.drain();
    // Just one of the four qualifies: -20 has photo_max but no photo_100. The second has its
    // picture, 22 is a user, and -23 has no photo_max either.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Request.Tag, 1301);
    EXPECT_TRUE(sent[0].Request.Params.startsWith("group_ids=20&"))
        << sent[0].Request.Params.toStdString();
}

TEST_F(PeerAnswersTest, LongPollChatsReplaceStoredFlags)
{
    TChatVK stored = Chat(8, "Old");
    stored.Flags = kChatFullInfoRead | kChatUserLeft;
    ASSERT_TRUE(base->SetChat(8, stored));
    client.Parse_Chats(*ParseJson(R"([{"id": 8, "title": "New", "photo_50": "p50"},
                                      {"chat_id": 9, "title": "mode 2 reads id"}, 7])"));
    TChatVK chat;
    ASSERT_TRUE(base->GetChat(8, chat));
    // The stored bits are replaced, not merged, and the answer sets none, so the flags end at 0.
    EXPECT_EQ(chat.Flags, 0);
    EXPECT_EQ(chat.Title, "New");
    EXPECT_EQ(chat.Photo, "p50");
    // An entry with "chat_id" but no "id" is not stored, and the bare number after it does no
    // harm.
    EXPECT_FALSE(base->GetChat(9, chat));
}

} // namespace
