/*
 * Feeds JSON answers to the client's parser by method number and checks what reaches the global
 * account record, the caches, the sticker store and the event callbacks. The fixture connects the
 * client to recording fakes and to a message target standing in for the main window. Many answers
 * are deliberately malformed or incomplete, to fix which parts are skipped, which are converted
 * and which make the whole answer refused. The account record and VeltoWork are global, so each
 * test has to leave them as the next one expects.
 */
#include "client/client_vk.h"

#include "foundation/message_bus.h"
#include "foundation/work_record.h"
#include "platform/message_target.h"
#include "support/event_loop.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>

namespace
{

// Keeps the latest state for each id instead of a list of calls, so a test compares the final
// contents and sees whether old entries were cleared.
struct FakeCaches : TClientCaches {
    struct Mute {
        int64_t Until = 0;
        bool Sound = false;
        bool operator==(const Mute &) const = default;
    };
    void SetOnline(int64_t userId, const TOnlineInfo &online) override { Online[userId] = online; }
    void ClearSilence() override { Mutes.clear(); }
    void SetSilence(int64_t peerId, int64_t disabledUntil, bool sound) override
    {
        Mutes[peerId] = {disabledUntil, sound};
    }
    std::map<int64_t, TOnlineInfo> Online;
    std::map<int64_t, Mute> Mutes;
};

// Acts as a working store and also logs the order of Clear and PacksLoaded, since the packs alone
// would not show whether the load was reported.
struct FakeStickers : TClientStickers {
    void Clear(bool notify) override
    {
        Packs.clear();
        Calls.push_back(notify ? "clear+notify" : "clear");
    }
    // The same id returns the same pack. A new one has nothing but its Id set, so the other fields
    // a test sees come from the answer.
    TStickerPack *GetPackOrAdd(int32_t packId) override
    {
        for (TStickerPack &pack : Packs) {
            if (pack.Id == packId)
                return &pack;
        }
        TStickerPack &pack = Packs.emplace_back();
        pack.Id = packId;
        return &pack;
    }
    void PacksLoaded() override { Calls.push_back("loaded"); }
    std::deque<TStickerPack> Packs; // pointers to packs stay valid while more are added
    std::vector<std::string> Calls;
};

// Answers go through the dispatch; the account record is restored afterwards and a main window
// counts the mute-change notices.
class AccountAnswersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        savedUser = AccData.User;
        savedServer = AccData.LongPollSrv;
        savedCookie = VeltoWork.MsgCookie;
        // A fixed seed makes the cookie the same in each run; TearDown puts the former one back.
        std::mt19937 random(3);
        VeltoWork.MsgCookie = DrawMsgCookie(random);
        mainWnd = std::make_unique<MessageTarget>([this](AppMessage &m) {
            if (m.Msg == AM_MUTECHANGED)
                ++muteNotices;
            return int64_t(0);
        });
        VeltoWork.GetMainWnd = [this] { return mainWnd->handle(); };
        client.Caches = &caches;
        client.Stickers = &stickers;
        client.OnAccInfo = [this](TClientVK *) { events.push_back("acc"); };
        client.OnLongPollServer = [this](TClientVK *) { events.push_back("lp"); };
        client.OnResetInfo = [this](TClientVK *) { events.push_back("reset"); };
        client.OnOnlineInfo = [this](TClientVK *) { events.push_back("online"); };
    }

    void TearDown() override
    {
        // This goes first because the function captures the fixture, which is about to be
        // destroyed.
        VeltoWork.GetMainWnd = nullptr;
        VeltoWork.MsgCookie = savedCookie;
        AccData.User = savedUser;
        AccData.LongPollSrv = savedServer;
        // These three are set to fixed values, not to saved ones, so each test starts with no
        // membership and no reset request.
        AccData.GroupMember = false;
        AccData.ResetReq = false;
        AccData.ResetVer = 0;
    }

    // Wraps the body in the envelope the parser expects. A failed ASSERT_TRUE leaves this helper
    // but not the test that called it, so the checks after it still run.
    void answer(int32_t methodId, const QByteArray &response, const TRequestInfo &req = {})
    {
        int32_t code = 0;
        QString msg, redirect;
        ASSERT_TRUE(client.Parse_Response(methodId, "{\"response\": " + response + "}", code, msg,
                                          redirect, req, nullptr));
    }

    // The notices are posted, not sent, so events must be processed before counting. The count
    // runs from the start of the test and is not reset by reading it.
    int postedMuteNotices()
    {
        torva::test::processEventsFor(20);
        return muteNotices;
    }

    TClientVK client;
    FakeCaches caches;
    FakeStickers stickers;
    std::unique_ptr<MessageTarget> mainWnd;
    int muteNotices = 0;
    std::vector<std::string> events;
    TUserVK savedUser;
    TLongPollSrv savedServer;
    int32_t savedCookie = 0;
};

TEST_F(AccountAnswersTest, AccountAnswerFillsTheAccountRecord)
{
    // The flag "1" and the position "99" arrive as strings and are still read as numbers. The user
    // comes from the entry with id 5, in spite of the junk beside it.
    answer(200, R"({"ac": [{"id": 5, "first_name": "Me"}, "junk", {"last_name": "Self"}],
        "gm": "1", "rc": {"reset_req": 1, "reset_ver": 12},
        "lp": {"key": "K", "server": "srv/im", "ts": "99", "pts": 100},
        "ps": {"count": 1, "items": [{"peer_id": 7, "disabled_until": -1, "sound": 1}]}})");
    EXPECT_EQ(AccData.User.Id, 5);
    EXPECT_EQ(AccData.User.FirstName, "Me");
    EXPECT_TRUE(AccData.GroupMember);
    EXPECT_TRUE(AccData.ResetReq);
    EXPECT_EQ(AccData.ResetVer, 12);
    EXPECT_EQ(AccData.LongPollSrv.Key, "K");
    EXPECT_EQ(AccData.LongPollSrv.Server, "srv/im");
    EXPECT_EQ(AccData.LongPollSrv.Ts, 99);
    EXPECT_EQ(AccData.LongPollSrv.Pts, 100);
    EXPECT_EQ(caches.Mutes, (std::map<int64_t, FakeCaches::Mute>{{7, {-1, true}}}));
    // The order matters: "acc" comes last, after the reset and the server have been reported.
    EXPECT_EQ(events, (std::vector<std::string>{"reset", "lp", "acc"}));
    EXPECT_EQ(postedMuteNotices(), 1);
}

TEST_F(AccountAnswersTest, AccountAnswerWithoutPartsClearsUserAndKeepsTheRest)
{
    AccData.User.Id = 42;
    AccData.ResetVer = 3;
    // With no "ac" the user is emptied, while the missing "rc" leaves ResetVer at 3. The server's
    // number 5 is kept as the text "5".
    answer(200, R"({"gm": 0, "lp": {"key": "K2", "server": 5, "pts": 7}})");
    EXPECT_EQ(AccData.User, TUserVK());
    EXPECT_FALSE(AccData.GroupMember);
    EXPECT_EQ(AccData.ResetVer, 3);
    EXPECT_EQ(AccData.LongPollSrv.Key, "K2");
    EXPECT_EQ(AccData.LongPollSrv.Server, "5");
    // Only an account that joined the community page is told about the server here.
    EXPECT_EQ(events, (std::vector<std::string>{"acc"}));

    // The separate server answer does raise "lp", whatever the membership, and a "ts" of false is
    // read as 0.
    answer(400, R"({"key": "K3", "server": "lp3", "ts": false, "pts": 8})");
    EXPECT_EQ(AccData.LongPollSrv.Key, "K3");
    EXPECT_EQ(AccData.LongPollSrv.Ts, 0);
    EXPECT_EQ(events.back(), "lp");

    // A server that names no address or no key could never be polled, and one without the
    // service's position would pass what changed since the stored one: the answer is refused,
    // and the server before it stays.
    for (const char *response :
         {R"({"key": "K4", "pts": 9})", R"({"server": "lp4", "key": null, "pts": 9})",
          R"({"key": "K4", "server": "lp4"})", R"({"key": "K4", "server": "lp4", "pts": "9"})"}) {
        SCOPED_TRACE(response);
        events.clear();
        int32_t code = 0;
        QString msg, redirect;
        EXPECT_FALSE(client.Parse_Response(400, QByteArray("{\"response\": ") + response + "}",
                                           code, msg, redirect, TRequestInfo(), nullptr));
        EXPECT_EQ(AccData.LongPollSrv.Key, "K3");
        EXPECT_TRUE(events.empty());
    }
}

// The service's procedures put false where a part of the account answer failed: that part
// counts as absent, and the rest is read.
TEST_F(AccountAnswersTest, AccountAnswerPartsOfAnotherKindCountAsAbsent)
{
    // Here false and null stand in for four different parts. No "reset" or "lp" event follows, yet
    // the user and the server's key are still filled in.
    answer(200, R"({"ac": [{"id": 42, "first_name": "Anna"}], "gm": false, "rc": false,
                    "lp": {"key": "K5", "server": "lp5", "pts": 9}, "st": false, "ps": null})");
    EXPECT_EQ(AccData.User.Id, 42);
    EXPECT_FALSE(AccData.GroupMember);
    EXPECT_EQ(AccData.LongPollSrv.Key, "K5");
    EXPECT_EQ(events, (std::vector<std::string>{"acc"}));
}

TEST_F(AccountAnswersTest, StickerPacksReplaceTheLoadedOnes)
{
    // A pack loaded earlier, which must be gone afterwards and not merged with the new ones.
    TStickerPack &stale = stickers.Packs.emplace_back();
    stale.Id = 9;
    stale.Title = "stale";
    answer(207, R"({"recent": {"base_url": " r/ ", "sticker_ids": [5, "6", 0, -3, 5, 7.5]},
        "stickers": {"items": [
            {"title": "no id", "stickers": {"sticker_ids": [1]}},
            {"id": 0, "title": " Zero ", "base_url": " z/ ",
             "stickers": {"base_url": "zs/", "sticker_ids": [11, 12]}},
            {"id": -4, "title": "negative"}, "junk",
            {"id": 3, "stickers": ["not", "an object"]}]}})");
    using Sticker = TStickerInfo;
    // The recent stickers become a pack with id -1. Of 5, "6", 0, -3, 5 and 7.5 just the two fives
    // remain: strings, fractions and numbers below 1 are dropped, duplicates are not. Id 0 is a
    // valid pack, a missing or negative id is not, and pack 3 stays although its sticker list is
    // unusable. Titles and addresses are trimmed.
    const std::deque<TStickerPack> expected = {
        {-1, "", "", "r/", 0, {Sticker{5, 0}, Sticker{5, 0}}},
        {0, "Zero", "z/", "zs/", 0, {Sticker{11, 0}, Sticker{12, 0}}},
        {3, "", "", "", 0, {}},
    };
    EXPECT_EQ(stickers.Packs, expected);
    EXPECT_EQ(stickers.Calls, (std::vector<std::string>{"clear", "loaded"}));

    // The account answer carries the same list; an empty one still reports the load.
    answer(200, R"({"st": {"stickers": {"items": []}}})");
    EXPECT_TRUE(stickers.Packs.empty());
    EXPECT_EQ(stickers.Calls.back(), "loaded");
    answer(200, R"({})");
    // Two answers carried a list and made two calls each; the empty account answer adds none, so a
    // missing list does not clear the store.
    EXPECT_EQ(stickers.Calls.size(), 4u);
}

TEST_F(AccountAnswersTest, MuteListsReplaceTheCache)
{
    caches.Mutes[1] = {5, false};
    // The count may be a string. The entry without a peer is skipped, and peer 4 gets 0 and no
    // sound for the fields it lacks. The entry for peer 1 set above must disappear.
    answer(208, R"({"count": "2", "items": [{"peer_id": 3, "disabled_until": 1700000000},
        {"disabled_until": 9}, {"peer_id": 4}]})");
    EXPECT_EQ(caches.Mutes,
              (std::map<int64_t, FakeCaches::Mute>{{3, {1700000000, false}}, {4, {0, false}}}));
    // A count of 0 wins over the items sent with it: the cache is emptied and peer 3 is not added.
    answer(208, R"({"count": 0, "items": [{"peer_id": 3, "disabled_until": 1}]})");
    EXPECT_TRUE(caches.Mutes.empty());
    EXPECT_EQ(postedMuteNotices(), 2);

    caches.Mutes[1] = {5, false};
    // 256 cut to 8 bits is 0, so this list is not applied; the next answer has the flag set but no
    // object to read. Both leave the entry for peer 1 alone.
    answer(209, R"({"re": 256, "ps": {"count": 0}})"); // the flag is 8 bits wide
    answer(209, R"({"re": 1, "ps": "x"})");
    EXPECT_EQ(caches.Mutes.size(), 1u);
    answer(209, R"({"re": 1, "ps": {"count": 1, "items": [{"peer_id": 8, "sound": 1}]}})");
    EXPECT_EQ(caches.Mutes, (std::map<int64_t, FakeCaches::Mute>{{8, {0, true}}}));
}

TEST_F(AccountAnswersTest, PresenceOfUsers)
{
    // The middle entry has no id and is skipped, which is why two users are expected from three
    // items.
    answer(202, R"({"count": 2, "items": [{"id": 5, "online": 1, "online_mobile": 1,
        "online_app": 777}, {"online": 1}, {"id": 6, "online": 0}]})");
    ASSERT_EQ(caches.Online.size(), 2u);
    EXPECT_TRUE(caches.Online[5].Online);
    EXPECT_TRUE(caches.Online[5].Mobile);
    EXPECT_EQ(caches.Online[5].AppId, 777);
    EXPECT_FALSE(caches.Online[6].Online);
    // As with the mutes, a count of 0 means that the items are not read, but the event is still
    // raised.
    answer(202, R"({"count": 0, "items": [{"id": 9, "online": 1}]})");
    EXPECT_EQ(caches.Online.count(9), 0u);
    EXPECT_EQ(events, (std::vector<std::string>{"online", "online"}));
}

TEST_F(AccountAnswersTest, NumberAnswersRaiseTheirEvents)
{
    std::vector<std::pair<std::string, bool>> raised;
    client.OnOnlineState = [&](TClientVK *, bool online) { raised.push_back({"state", online}); };
    client.OnJoin = [&](TClientVK *, bool failed, int32_t code, const QString &text) {
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(text.isEmpty());
        raised.push_back({"join", failed});
    };
    client.OnValidatePhone = [&](TClientVK *, bool failed) { raised.push_back({"sms", failed}); };
    // The first three answers give two state events between them, true and then false. For 206 and
    // 1200 a 1 means success and a 0 failure, and the callbacks receive the failure, so the values
    // appear inverted.
    answer(101, "1");
    answer(102, "1");
    answer(102, "0");
    answer(206, "1");
    answer(206, "0");
    answer(1200, "0");
    answer(1200, "1");
    const std::vector<std::pair<std::string, bool>> expected = {{"state", true}, {"state", false},
                                                                {"join", false}, {"join", true},
                                                                {"sms", true},   {"sms", false}};
    EXPECT_EQ(raised, expected);
}

TEST_F(AccountAnswersTest, VersionOfferCarriesTheDownloadedInstaller)
{
    std::vector<TVerInfo> offers;
    client.OnVerInfo = [&](TClientVK *, const TVerInfo &info) { offers.push_back(info); };
    TRequestInfo req;
    // The request's file has major version 3 and the answer offers 2, so mixing up the two would
    // show.
    req.FileInfo.Major = 3;
    answer(205, R"({"maj": "2", "min": 7, "rel": 65537, "frc": 1, "svf": {"x": 1}})", req);
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_EQ(offers[0].Major, 2);
    EXPECT_EQ(offers[0].Minor, 7);
    // 65537 is 65536 + 1, so 1 is left.
    EXPECT_EQ(offers[0].Release, 1); // a word keeps the low 16 bits
    EXPECT_TRUE(offers[0].Force);
    EXPECT_FALSE(offers[0].SkipSignerCheck);
    EXPECT_EQ(offers[0].Installer, req.FileInfo);
}

} // namespace
