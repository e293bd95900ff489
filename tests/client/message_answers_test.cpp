#include "client/client_vk.h"

#include "client/exchanger.h"
#include "client/send_queue.h"
#include "foundation/timers.h"
#include "foundation/vk_constants.h"
#include "sent_requests.h"
#include "store/message_blobs.h"
#include "store/message_store_fixture.h"
#include "store/velto_opts.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <sqlite3.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace
{

JsonValue json(const QByteArray &text)
{
    std::optional<JsonValue> value = ParseJson(text);
    EXPECT_TRUE(value.has_value()) << text.toStdString();
    return value.value_or(JsonValue());
}

// The long poll's part of a catch-up answer, as far as the reader is concerned.
struct FakeHistory : TLongPollHistory {
    bool ParseHistory(const JsonValue &history, int64_t) override
    {
        Sizes.push_back(history.size());
        InTransaction = BaseSQL->Connection.inTransaction();
        return true;
    }
    void HistoryStored(bool stored) override { Stored.push_back(stored); }
    bool CatchUpStored(int64_t newPts, bool more) override
    {
        Reached.push_back({newPts, more});
        return GoesOn;
    }
    struct TReached {
        int64_t NewPts = 0;
        bool More = false;
        bool operator==(const TReached &) const = default;
    };
    std::vector<TReached> Reached;
    // What the position's keeper answers: the next part was asked for.
    bool GoesOn = false;
    std::vector<bool> Stored;
    std::vector<size_t> Sizes;
    bool InTransaction = false;
};

// The readers on a store of their own, with every event they raise written down and checked to
// come after the commit.
class MessageAnswersTest : public MessageStoreFixture
{
protected:
    void SetUp() override
    {
        MessageStoreFixture::SetUp();
        savedBase = BaseSQL;
        BaseSQL = base.get();
        savedOpts = VeltoOpts;
        opts = std::make_unique<TVeltoOpts>();
        VeltoOpts = opts.get();
        const auto note = [this](std::string what) {
            if (base->Connection.inTransaction())
                openAtEvent = true;
            events.push_back(std::move(what));
        };
        const auto num = [](int64_t v) { return std::to_string(v); };
        client.OnDialogCleared = [=](TClientVK *, int64_t peer) { note("cleared " + num(peer)); };
        client.OnHistory = [=](TClientVK *, int64_t peer) { note("history " + num(peer)); };
        client.OnMessageFetched = [=](TClientVK *, int64_t id) { note("fetched " + num(id)); };
        client.OnMessageSent = [=](TClientVK *, int64_t guid, int64_t peer, int64_t id) {
            note("sent " + num(guid) + " " + num(peer) + " " + num(id));
        };
        client.SendQueue->OnDeliveryStored = [=](int64_t guid, int64_t peer, int64_t id) {
            note("stored " + num(guid) + " " + num(peer) + " " + num(id));
        };
        client.OnDlgsMore = [=](TClientVK *) { note("dlgsmore"); };
        client.OnLongPollHistory = [=](TClientVK *) { note("lphistory"); };
        client.OnVideoUpdated = [=](TClientVK *, int64_t id) { note("video " + num(id)); };
    }

    void TearDown() override
    {
        EXPECT_FALSE(openAtEvent) << "an event was raised inside the transaction";
        EXPECT_FALSE(base->Connection.inTransaction());
        VeltoOpts = savedOpts;
        BaseSQL = savedBase;
        MessageStoreFixture::TearDown();
    }

    TMessageVK read(const QByteArray &text, bool skipDeleted = false)
    {
        TMessageVK msg;
        client.Parse_Message(json(text), msg, skipDeleted, nullptr);
        return msg;
    }

    TMessageVK stored(int64_t id, uint8_t kind = 0)
    {
        TMessageVK msg;
        EXPECT_TRUE(base->GetMessage(id, msg, false, false, kind)) << id;
        return msg;
    }

    bool exists(int64_t id, uint8_t kind = 0) { return base->MessageExists(id, kind); }

    int64_t latest(int64_t peerId)
    {
        TLatestVK row;
        return base->GetLatest(peerId, row) ? row.MsgId : 0;
    }

    // A chat conversation with a stored message, a queued one unless queued is false, its chat
    // row and latest row.
    void putConversation(int64_t chatId, bool queued = true)
    {
        Put(Chat(chatId, "Chat"));
        Put(Msg(chatId * 10, 5, 100, 0, "stored", chatId));
        if (queued)
            Put(Msg(LocalMsgIdBase + chatId, 5, 100, kMsgLocal, "queued", chatId), 2);
        ASSERT_TRUE(base->SetLatest(ChatPeer(chatId), chatId * 10));
    }

    // What a history check is asked about: a conversation whose stored message was deleted, so
    // that it shows nothing and is listed by nothing.
    void hideConversation(int64_t chatId)
    {
        ASSERT_TRUE(base->ChangePeerFlags(ChatPeer(chatId), 0, kMsgDeleted, false,
                                          TBaseSQL::kTableMessages, false, false));
    }

    // Whether every part of the conversation went where dropping it sends them; queued tells
    // whether putConversation queued a message in it.
    bool dropped(int64_t chatId, bool queued = true)
    {
        TChatVK chat;
        const bool gone = !exists(chatId * 10) && exists(chatId * 10, 1) &&
                          !exists(LocalMsgIdBase + chatId, 2) && !base->GetChat(chatId, chat) &&
                          latest(ChatPeer(chatId)) == 0;
        const int64_t listedBy = (flagsOf(chatId * 10) & kMsgDeleted) ? 0 : chatId * 10;
        const bool kept = exists(chatId * 10) && exists(LocalMsgIdBase + chatId, 2) == queued &&
                          base->GetChat(chatId, chat) && latest(ChatPeer(chatId)) == listedBy;
        EXPECT_TRUE(gone || kept) << "conversation " << chatId << " half dropped";
        return gone;
    }

    static std::string cleared(int64_t chatId)
    {
        return "cleared " + std::to_string(ChatPeer(chatId));
    }

    TClientVK client;
    TBaseSQL *savedBase = nullptr;
    TVeltoOpts *savedOpts = nullptr;
    std::unique_ptr<TVeltoOpts> opts;
    std::vector<std::string> events;
    bool openAtEvent = false;
};

TEST_F(MessageAnswersTest, KeyTableSetsFlagsAndDecidesWhatIsStored)
{
    struct Case {
        const char *Json;
        bool SkipDeleted;
        bool Stored;
        uint32_t Flags;
    };
    const Case cases[] = {
        {R"({"id": 10, "user_id": 5, "out": 1, "read_state": 0, "important": 1, "emoji": 1})",
         false, true, kMsgOutgoing | kMsgUnread | kMsgImportant | kMsgHasEmoji},
        {R"({"id": 11, "user_id": 5, "read_state": 1, "out": 0, "important": "0"})", false, true,
         0},
        // A message that says nothing about being read is not made unread.
        {R"({"id": 12, "user_id": 5})", false, true, 0},
        {R"({"id": 13, "deleted": 1, "user_id": 5})", false, true, kMsgDeleted},
        {R"({"id": 14, "deleted": 1, "user_id": 5})", true, false, 0},
        {R"({"id": 15, "deleted": 0, "user_id": 5})", true, true, 0},
        {R"({"id": 16, "user_id": 0, "body": "x"})", false, false, 0},
        {R"({"id": 17, "body": "no author"})", false, false, 0},
        {R"({"id": 18, "user_id": "5x"})", false, false, 0},
        {R"({"id": 19, "user_id": 99999999999999999999})", false, false, 0},
        {R"({"id": 99999999999999999999, "user_id": 5})", false, false, 0},
        {R"({"id": -3, "user_id": 5})", false, false, 0},
        {R"({"id": 20, "user_id": 5, "chat_id": 3, "action": "chat_invite_user"})", false, true,
         kMsgHasAction},
        {R"({"id": 21, "user_id": 5, "chat_id": 0, "action": "chat_invite_user"})", false, true, 0},
        {R"({"id": 22, "user_id": 5, "geo": "55.7 37.6"})", false, true, 0},
        {R"({"id": 23, "user_id": 5, "attachments": [{"type": "photo", "photo": {"id": 1}},
            "junk", {"type": "sticker", "sticker": {}}]})",
         false, true, kMsgAttachPhoto | kMsgAttachSticker},
        {R"({"id": 24, "user_id": 5, "attachments": {"type": "photo"}})", false, true, 0},
        {R"({"id": 25, "user_id": 5, "fwd_messages": []})", false, true, 0},
        {R"({"id": 26, "user_id": 5, "fwd_messages": [7, "x"]})", false, true, 0},
        {R"({"id": 27, "user_id": 5, "fwd_messages": [{"body": "f"}]})", false, true,
         kMsgHasForwards},
        {R"({"id": 28, "user_id": 5, "fwd_messages": {"body": "f"}})", false, true, 0},
        {R"({"id": 29, "user_id": 5, "out": {"a": 1}, "emoji": [1], "date": "soon"})", false, true,
         0},
    };
    int32_t rows = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Json);
        const TMessageVK msg = read(c.Json, c.SkipDeleted);
        EXPECT_EQ(exists(msg.Id), c.Stored);
        rows += c.Stored;
        EXPECT_EQ(base->RowCount("messages"), rows);
        if (c.Stored) {
            EXPECT_EQ(msg.Flags, c.Flags);
            EXPECT_EQ(flagsOf(msg.Id), c.Flags);
        }
    }
}

TEST_F(MessageAnswersTest, FieldsSurviveTheStore)
{
    read(R"({"id": 40, "user_id": 5, "chat_id": 3, "date": 1700000000, "body": "  as sent  ",
        "action": "chat_invite_user", "action_mid": 42, "action_text": "T", "action_email": "e@x",
        "geo": {"coordinates": "55.75 37.61", "place": {"city": "C", "country": "K",
                "title": "P"}},
        "attachments": [{"type": "video", "video": {"id": 7, "owner_id": 1, "title": "V"}}]})");
    const TMessageVK msg = stored(40);
    EXPECT_EQ(msg.UserId, 5);
    EXPECT_EQ(msg.ChatId, 3);
    EXPECT_EQ(msg.Date, 1700000000);
    EXPECT_EQ(msg.Body, "  as sent  ");
    EXPECT_EQ(msg.Flags, kMsgHasAction | kMsgHasGeo | kMsgAttachVideo);
    ASSERT_TRUE(msg.Action.has_value());
    EXPECT_EQ(*msg.Action, (TChatActionVK{kActionInviteUser, 42, "T", "e@x"}));
    ASSERT_TRUE(msg.Geo.has_value());
    EXPECT_EQ(*msg.Geo, (TGeoDataVK{55.75, 37.61, "C", "K", "P"}));
    ASSERT_EQ(msg.Attachments.size(), 1u);
    ASSERT_NE(msg.Attachments[0].As<TAttachVideo>(), nullptr);
    EXPECT_EQ(msg.Attachments[0].As<TAttachVideo>()->Title, "V");

    // An action word the client does not know still marks the message.
    const TMessageVK unknown =
        read(R"({"id": 41, "user_id": 5, "chat_id": 3, "action": {"type": "new"}})");
    ASSERT_TRUE(unknown.Action.has_value());
    EXPECT_EQ(unknown.Action->Kind, kActionUnknown);
}

TEST_F(MessageAnswersTest, TitleGoesBeforeTheBodyUnlessItStartsWithPunctuation)
{
    struct Case {
        QByteArray Title; // JSON value
        int64_t ChatId;
        QString Body;
    };
    const QString body = "body";
    const Case cases[] = {
        {R"(" ... ")", 0, body},
        {R"("Hello")", 0, "Hello\r\nbody"},
        {"\"  Trip plans \\t\"", 0, "Trip plans\r\nbody"},
        {R"("   ")", 0, body},
        {R"("«Quoted»")", 0, body},             // initial quote
        {R"("»back")", 0, body},                // final quote
        {R"("¿Qué?")", 0, body},                // other punctuation
        {R"("—dash")", 0, body},                // dash
        {R"("_under")", 0, body},               // connector
        {R"("(paren")", 0, body},               // open
        {R"(")close")", 0, body},               // close
        {R"("$5 deal")", 0, "$5 deal\r\nbody"}, // a currency sign is a symbol
        {R"("😀 smile")", 0, "😀 smile\r\nbody"},
        // A punctuation mark outside the basic plane is judged whole, not by its first half.
        {"\"\xF0\x91\x91\x8B after\"", 0, body},
        {R"(42)", 0, "42\r\nbody"},
        {R"({"t": "x"})", 0, body},
        {R"("Hello")", 3, body}, // a chat's title is the chat's, not the message's
    };
    int64_t id = 50;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Title.toStdString());
        const QByteArray text = R"({"id": )" + QByteArray::number(++id) +
                                R"(, "user_id": 5, "body": "body", "chat_id": )" +
                                QByteArray::number(c.ChatId) + R"(, "title": )" + c.Title + "}";
        const TMessageVK msg = read(text);
        const bool titled = c.Body != body;
        EXPECT_EQ(msg.Body, c.Body);
        EXPECT_EQ((msg.Flags & kMsgHasTitle) != 0, titled);
        EXPECT_EQ(stored(id).Body, c.Body);
    }
}

TEST_F(MessageAnswersTest, CoordinatesNeedAPointAndASpace)
{
    struct Case {
        const char *Geo;
        double Latitude, Longitude;
    };
    const Case cases[] = {
        {R"({"coordinates": "55.75 37.61"})", 55.75, 37.61},
        {R"({"coordinates": "-33.9 18.4"})", -33.9, 18.4},
        {R"({"coordinates": "55,75 37,61"})", 0, 0},
        {R"({"coordinates": "55.75"})", 0, 0},
        {R"({"coordinates": "12.5 7 9"})", 12.5, 0},
        {R"({"coordinates": "nan inf"})", 0, 0},
        {R"({"coordinates": "1e999 5"})", 0, 5},
        {R"({"coordinates": {"lat": 1}})", 0, 0},
        {R"({})", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Geo);
        const TMessageVK msg =
            read(QByteArray(R"({"id": 60, "user_id": 5, "geo": )") + c.Geo + "}");
        EXPECT_TRUE(msg.Flags & kMsgHasGeo);
        ASSERT_TRUE(msg.Geo.has_value());
        EXPECT_EQ(msg.Geo->Latitude, c.Latitude);
        EXPECT_EQ(msg.Geo->Longitude, c.Longitude);
    }
    const TMessageVK placeless =
        read(R"({"id": 61, "user_id": 5, "geo": {"coordinates": "1 2", "place": "Paris"}})");
    ASSERT_TRUE(placeless.Geo.has_value());
    EXPECT_EQ(placeless.Geo->City, "");
}

TEST_F(MessageAnswersTest, ForwardsTakeAuthorAndDateFromTheirParent)
{
    const TMessageVK msg = read(R"({"id": 30, "user_id": 5, "date": 1000, "fwd_messages": [
        {"body": "a", "id": 10},
        {"user_id": 7, "date": 500, "body": "b", "fwd_messages": [{"body": "c"}]},
        "junk"]})");
    ASSERT_EQ(msg.Forwards.size(), 2u);
    EXPECT_EQ(msg.Forwards[0].UserId, 5);
    EXPECT_EQ(msg.Forwards[0].Date, 1000);
    EXPECT_EQ(msg.Forwards[1].UserId, 7);
    EXPECT_EQ(msg.Forwards[1].Flags, kMsgHasForwards);
    ASSERT_EQ(msg.Forwards[1].Forwards.size(), 1u);
    EXPECT_EQ(msg.Forwards[1].Forwards[0].UserId, 7);
    EXPECT_EQ(msg.Forwards[1].Forwards[0].Date, 500);
    EXPECT_EQ(msg.Forwards[1].Forwards[0].Body, "c");

    // A forward's id names a message of another mailbox: it gets no row of its own.
    EXPECT_FALSE(exists(10));
    EXPECT_EQ(base->RowCount("messages"), 1);
    const TMessageVK back = stored(30);
    ASSERT_EQ(back.Forwards.size(), 2u);
    EXPECT_EQ(back.Forwards[1].Forwards[0].Body, "c");
}

TEST_F(MessageAnswersTest, DeepForwardsStopWhereTheStoreStops)
{
    QByteArray inner = R"({"body": "bottom"})";
    for (int i = 0; i < 120; ++i)
        inner = R"({"body": "level", "fwd_messages": [)" + inner + "]}";
    read(R"({"id": 31, "user_id": 5, "fwd_messages": [)" + inner + "]}");

    const auto depthOf = [](const TMessageVK &top) {
        int depth = 0;
        const TMessageVK *m = &top;
        while (!m->Forwards.empty()) {
            EXPECT_TRUE(m->Flags & kMsgHasForwards);
            m = &m->Forwards.front();
            ++depth;
        }
        EXPECT_FALSE(m->Flags & kMsgHasForwards) << "at depth " << depth;
        return depth;
    };
    TMessageVK msg;
    client.Parse_Message(json(R"({"id": 32, "user_id": 5, "fwd_messages": [)" + inner + "]}"), msg,
                         false, nullptr);
    EXPECT_EQ(depthOf(msg), kMaxForwardDepth);
    EXPECT_EQ(depthOf(stored(31)), kMaxForwardDepth);
}

TEST_F(MessageAnswersTest, PagesReadEachItemIntoAClearedRecord)
{
    struct Case {
        const char *Page;
        int32_t Count;
    };
    const Case counts[] = {
        {R"({"count": 7})", 7},        {R"({"count": "7"})", 7},         {R"({"count": true})", 0},
        {R"({"count": {"n": 7}})", 0}, {R"({"count": 99999999999})", 0}, {R"({})", 0},
    };
    for (const Case &c : counts)
        EXPECT_EQ(client.Parse_Messages(json(c.Page), false), c.Count) << c.Page;

    client.Parse_MessagesGetHistory(json(R"({"count": 4, "items": [
        {"id": 10, "deleted": 1, "user_id": 5},
        {"id": 11, "user_id": 5, "body": "b", "out": 1, "geo": {}},
        {"id": 12, "user_id": 5}, 5, {"body": "no author"}]})"),
                                    5);
    EXPECT_EQ(events, std::vector<std::string>{"history 5"});
    EXPECT_EQ(flagsOf(10), kMsgDeleted);
    EXPECT_EQ(flagsOf(11), kMsgOutgoing | kMsgHasGeo);
    const TMessageVK last = stored(12);
    EXPECT_EQ(last.Flags, 0u);
    EXPECT_EQ(last.Body, "");
    EXPECT_FALSE(last.Geo.has_value());
    EXPECT_EQ(base->RowCount("messages"), 3);
}

TEST_F(MessageAnswersTest, HistoryCheckDropsOnlyOnAnExplicitZero)
{
    struct Case {
        const char *Answer;
        bool Dropped;
        // A message of the conversation was shown again after the check was asked.
        bool ShownSince = false;
        // The user has a message there still to be sent.
        bool Queued = false;
    };
    const Case cases[] = {
        {R"({"count": 0, "items": []})", true},
        {R"({"count": "0"})", true},
        {R"({"count": 2, "items": []})", false},
        // What the page reader would take as 0 is no proof that the conversation is gone.
        {R"({"items": []})", false},
        {R"({"count": "none"})", false},
        {R"({"count": 99999999999, "items": []})", false},
        {R"({"count": null})", false},
        // The count is of the conversation when the service answered, before the message came
        // back.
        {R"({"count": 0, "items": []})", false, true},
        // The user's messages still to be sent are not the service's history: dropped with it,
        // they would be lost.
        {R"({"count": 0, "items": []})", false, false, true},
    };
    int64_t chatId = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Answer);
        putConversation(++chatId, c.Queued);
        if (!c.ShownSince)
            hideConversation(chatId);
        events.clear();
        client.Parse_MessagesGetHistory_Check(json(c.Answer), ChatPeer(chatId));
        EXPECT_EQ(dropped(chatId, c.Queued), c.Dropped);
        EXPECT_EQ(events, c.Dropped ? std::vector<std::string>{cleared(chatId)}
                                    : std::vector<std::string>{});
    }

    // A dialog with a user has no chat row to trash. Dropped again with nothing left to move,
    // its trash still holds what the first drop moved, to be restored from.
    Put(Msg(900, 8, 100, kMsgDeleted, "hi"));
    for (int drop = 0; drop < 2; ++drop) {
        client.Parse_MessagesGetHistory_Check(json(R"({"count": 0})"), 8);
        EXPECT_FALSE(exists(900));
        EXPECT_TRUE(exists(900, 1));
    }
}

// Only the number zero drops the conversation. Every other count, text among them, or none is
// read and leaves the conversation as it is: the answer is no failure, so the user hears nothing.
TEST_F(MessageAnswersTest, DelDialogNeedsTheNumberZero)
{
    struct Case {
        const char *Answer;
        bool Dropped;
    };
    const Case cases[] = {
        {R"({"count": 0})", true},    {R"({"count": "0"})", false}, {R"({"count": "1"})", false},
        {R"({"count": 1})", false},   {R"({"count": 0.0})", false}, {R"({})", false},
        {R"({"count": [0]})", false},
    };
    int64_t chatId = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Answer);
        putConversation(++chatId);
        events.clear();
        TRequestInfo req;
        req.Tag = 204;
        req.Data1 = ChatPeer(chatId);
        int32_t code = -1;
        QString msg, redirect;
        const QByteArray body = QByteArray("{\"response\": ") + c.Answer + "}";
        EXPECT_TRUE(client.Parse_Response(204, body, code, msg, redirect, req, nullptr));
        EXPECT_EQ(code, 0);
        EXPECT_EQ(dropped(chatId), c.Dropped);
        EXPECT_EQ(events, c.Dropped ? std::vector<std::string>{cleared(chatId)}
                                    : std::vector<std::string>{});
    }
}

TEST_F(MessageAnswersTest, FetchedMessagesStoreTheirChatAndBecomeLatest)
{
    TChatVK chat = Chat(3, "Old", "", {{5, 1, ""}});
    chat.Flags = kChatFullInfoRead;
    Put(chat);
    client.Parse_MessagesGetById(json(R"({"items": [
        {"id": 50, "user_id": 5, "chat_id": 3, "title": "New title", "body": "m"},
        {"id": 49, "user_id": 6, "body": "dialog"},
        {"id": 51, "body": "no author"},
        {"user_id": 7, "chat_id": 4, "title": "no id"}, "junk"]})"),
                                 50);
    EXPECT_EQ(events, std::vector<std::string>{"fetched 50"});
    EXPECT_EQ(stored(50).Body, "m");
    ASSERT_TRUE(base->GetChat(3, chat));
    EXPECT_EQ(chat.Title, "New title");
    EXPECT_EQ(chat.Flags, kChatFullInfoRead);
    EXPECT_EQ(chat.Users, (TChatUsersVK{{5, 1, ""}}));
    EXPECT_EQ(latest(ChatPeer(3)), 50);
    EXPECT_EQ(latest(6), 49);
    // Objects that made no message leave the conversation list alone.
    EXPECT_EQ(base->RowCount("latest"), 2);

    client.Parse_MessagesGetById(json(R"({"items": "none"})"), 77);
    client.Parse_MessagesGetById(json(R"({})"), 78);
    EXPECT_EQ(events, (std::vector<std::string>{"fetched 50", "fetched 77", "fetched 78"}));
}

// An answer is stored whole or not at all: a statement of it that fails (here a message the
// file refuses) takes back what the answer wrote before and after it, and a transaction that
// can't begin writes no row alone in its place.
TEST_F(MessageAnswersTest, AnAnswerIsStoredWholeOrNotAtAll)
{
    const QByteArray page = R"({"count": 3, "items": [
        {"id": 80, "user_id": 5, "body": "before"},
        {"id": 81, "user_id": 5, "body": "refused"},
        {"id": 82, "user_id": 5, "body": "after"}]})";
    const QByteArray dialogs = R"({"users": [{"id": 5, "first_name": "Ann"}],
        "dialogs": {"items": [{"message": {"id": 80, "user_id": 5}},
            {"message": {"id": 81, "user_id": 5}}, {"message": {"id": 82, "user_id": 6}}]}})";
    struct Reader {
        const char *name;
        std::function<void()> read;
    };
    const Reader readers[] = {
        {"history page", [&] { client.Parse_MessagesGetHistory(json(page), 5); }},
        {"fetched messages", [&] { client.Parse_MessagesGetById(json(page), 81); }},
        {"dialogs page", [&] { client.Parse_GetDlgsMore(json(dialogs), 0, 30); }},
    };
    // The list's reach, owed since the store was emptied, comes only with a kept first page.
    ASSERT_TRUE(base->SetListReach(TBaseSQL::kListReachOwed));
    const auto denyBegin = [](void *, int action, const char *, const char *, const char *,
                              const char *) {
        return action == SQLITE_TRANSACTION ? SQLITE_DENY : SQLITE_OK;
    };
    for (const bool beginFails : {false, true}) {
        for (const Reader &reader : readers) {
            SCOPED_TRACE(std::string(reader.name) + (beginFails ? ", no begin" : ", refused row"));
            if (beginFails)
                sqlite3_set_authorizer(base->Connection.handle(), denyBegin, nullptr);
            else
                ASSERT_TRUE(base->Connection.exec(
                    "CREATE TRIGGER refuse81 BEFORE INSERT ON messages WHEN NEW.msg_id=81 "
                    "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
            reader.read();
            sqlite3_set_authorizer(base->Connection.handle(), nullptr, nullptr);
            ASSERT_TRUE(base->Connection.exec("DROP TRIGGER IF EXISTS refuse81;"));
            EXPECT_FALSE(base->Connection.inTransaction());
            for (const int64_t id : {80, 81, 82})
                EXPECT_FALSE(exists(id)) << id;
            EXPECT_EQ(base->RowCount("latest"), 0);
            TUserVK user;
            EXPECT_FALSE(base->GetUser(5, user));
            EXPECT_EQ(base->ListReach(), TBaseSQL::kListReachOwed);
        }
    }
    // Nothing was left refusing: the same answers are kept whole now. A later page is not the
    // top.
    client.Parse_GetDlgsMore(json(dialogs), 79, 30);
    EXPECT_TRUE(exists(80) && exists(81) && exists(82));
    EXPECT_EQ(latest(5), 81);
    EXPECT_EQ(base->ListReach(), TBaseSQL::kListReachOwed);
    client.Parse_GetDlgsMore(json(dialogs), 0, 30);
    EXPECT_EQ(base->ListReach(), 80);
}

// The answer completes the row its request carried, whatever guid it echoes.
TEST_F(MessageAnswersTest, SentMessageIsMatchedByTheRequestNotTheAnsweredGuid)
{
    const int64_t local = LocalMsgIdBase + 1;
    struct Case {
        const char *Answer;
        int64_t StoredId; // 0: nothing stored
        std::string Event;
    };
    const Case cases[] = {
        {R"({"guid": 5000000001, "msg_id": 70,
             "message": {"id": 70, "user_id": 5, "out": 1, "body": "sent"}})",
         70, "sent 5000000001 5 70"},
        {R"({"guid": "5000000001", "msg_id": "71",
             "message": {"id": 71, "user_id": 5, "out": 1}})",
         71, "sent 5000000001 5 71"},
        {R"({"guid": 5000000002, "msg_id": 72, "message": {"id": 72, "user_id": 5, "out": 1}})", 72,
         "sent 5000000001 5 72"},
        {R"({"guid": 5000000001, "msg_id": 0, "message": {"id": 73, "user_id": 5}})", 0,
         "sent 5000000001 5 0"},
        {R"({"guid": {"v": 1}, "msg_id": 74, "message": {"id": 74, "user_id": 5, "out": 1}})", 74,
         "sent 5000000001 5 74"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Answer);
        events.clear();
        client.Parse_SendMsg(json(c.Answer), local, 5);
        EXPECT_EQ(events, std::vector<std::string>{c.Event});
        if (c.StoredId != 0) {
            EXPECT_EQ(stored(c.StoredId).Flags, kMsgOutgoing);
            EXPECT_EQ(latest(5), c.StoredId);
        }
    }
    EXPECT_EQ(base->RowCount("messages"), 4);
}

// An answer that takes the message but holds no copy of it the store can keep leaves the row
// queued, no longer busy, as its conversation goes on: the message is fetched by its id, and the
// fetched copy takes the row's place in one transaction. Until then it is in one table, never in
// neither.
TEST_F(MessageAnswersTest, ASentMessageTheAnswerDoesNotHoldIsFetchedInPlaceOfItsRow)
{
    torva::test::SentRequests requests;
    TMultiTimers timers;
    TExchanger exchanger{timers};
    TExchanger *savedExchanger = Exchanger;
    Exchanger = &exchanger;
    struct Case {
        const char *Name;
        const char *Message; // the value of "message" in the answer, or none
    };
    const Case cases[] = {
        {"no message", nullptr},
        {"a message that is no object", R"("later")"},
        {"a message without an author", R"({"id": 7000, "out": 1, "body": "sent"})"},
        {"a message without an id", R"({"user_id": 5, "out": 1, "body": "sent"})"},
        {"another message", R"({"id": 7999, "user_id": 5, "out": 1, "body": "other"})"},
    };
    const uint32_t onItsWay = kMsgLocal | kMsgUnread | kMsgOutgoing | kMsgQueueBusy;
    int64_t local = LocalMsgIdBase + 10;
    int64_t msgId = 7000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        ++local;
        ++msgId;
        Put(Msg(local, 5, 1600000000, onItsWay, "sent"), 2);
        const std::string num = std::to_string(msgId);
        std::string answer = R"({"guid": )" + std::to_string(local) + R"(, "msg_id": )" + num;
        if (c.Message)
            answer += std::string(R"(, "message": )") + c.Message;
        answer += "}";
        events.clear();
        client.Parse_SendMsg(json(QByteArray::fromStdString(answer)), local, 5);
        EXPECT_TRUE(events.empty());
        EXPECT_EQ(stored(local, 2).Flags, onItsWay & ~uint32_t(kMsgQueueBusy));
        EXPECT_FALSE(exists(msgId));
        EXPECT_FALSE(exists(7999));
        const auto asked = requests.drain();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].Request.Tag, 405);
        EXPECT_EQ(asked[0].Request.Data1, msgId);

        client.Parse_MessagesGetById(
            json(QByteArray::fromStdString(R"({"count": 1, "items": [{"id": )" + num +
                                           R"(, "user_id": 5, "out": 1, "body": "sent"}]})")),
            msgId);
        EXPECT_EQ(events, (std::vector<std::string>{"stored " + std::to_string(local) + " 5 " + num,
                                                    "fetched " + num}));
        EXPECT_FALSE(exists(local, 2));
        EXPECT_EQ(stored(msgId).Flags, kMsgOutgoing);
        EXPECT_EQ(latest(5), msgId);
        exchanger.FetchDone(msgId);
    }
    Exchanger = savedExchanger;
}

TEST_F(MessageAnswersTest, MoreDialogsStoreEveryPart)
{
    client.Parse_GetDlgsMore(json(R"({
        "users": [{"id": 5, "first_name": "Ann"}],
        "names": [{"id": 5, "first_name": "Anny", "last_name": "Leey"}],
        "dialogs": {"count": 2, "items": [
            {"message": {"id": 80, "user_id": 5, "body": "hi"}},
            {"message": {"id": 81, "user_id": 6, "chat_id": 4, "title": "Club chat"}},
            {"message": "x"}, 3]},
        "groups": [{"id": 10, "name": "Club"}]})"),
                            0, 30);
    EXPECT_EQ(events, std::vector<std::string>{"dlgsmore"});
    TUserVK user;
    EXPECT_TRUE(base->GetUser(5, user));
    EXPECT_TRUE(base->GetUser(-10, user));
    TUserNameVK name;
    ASSERT_TRUE(base->GetName(5, 3, name));
    EXPECT_EQ(name.FirstName, "Anny");
    EXPECT_EQ(latest(5), 80);
    EXPECT_EQ(latest(ChatPeer(4)), 81);
    TChatVK chat;
    ASSERT_TRUE(base->GetChat(4, chat));
    EXPECT_EQ(chat.Title, "Club chat");
}

// A page of the list with fewer conversations than asked is the list's end; a full one tells
// nothing of what lies below it.
TEST_F(MessageAnswersTest, APageOfFewerConversationsThanAskedEndsTheList)
{
    const QByteArray two = R"({"dialogs": {"count": 2, "items": [
        {"message": {"id": 80, "user_id": 5}}, {"message": {"id": 81, "user_id": 6}}]}})";
    const struct {
        const char *name;
        QByteArray answer;
        int64_t count;
        bool ended;
    } cases[] = {
        {"fewer than asked", two, 3, true},
        {"as many as asked", two, 2, false},
        {"none", R"({"dialogs": {"count": 2, "items": []}})", 3, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(base->SetListReach(TBaseSQL::kListReachOwed));
        client.Parse_GetDlgsMore(json(c.answer), 0, c.count);
        EXPECT_EQ(base->ListEndReached(), c.ended);
    }
}

TEST_F(MessageAnswersTest, LongPollCatchUpAppliesEveryStep)
{
    FakeHistory history;
    client.History = &history;
    Put(Msg(5, 5, 10, 0, "older"));
    ASSERT_TRUE(base->SetLatest(5, 1)); // stale: the rebuild corrects it
    client.Parse_MessagesGetLongPollHistory(json(R"({
        "profiles": [{"id": 5, "first_name": "Ann"}],
        "chats": [{"id": 4, "title": "Chat"}],
        "messages": {"count": 3, "items": [
            {"id": 13, "deleted": 1, "user_id": 5},
            {"id": 14, "user_id": 5, "date": 1600000000, "body": "new", "read_state": 1},
            {"id": 15, "user_id": 6, "chat_id": 4, "date": 1600000100}]},
        "history": [[4, 14, 1], [4, 15, 1], [80, 1]],
        "new_pts": 150})"),
                                            100);
    EXPECT_EQ(events, std::vector<std::string>{"lphistory"});
    EXPECT_FALSE(exists(13));
    EXPECT_TRUE(exists(14));
    TChatVK chat;
    EXPECT_TRUE(base->GetChat(4, chat));
    EXPECT_EQ(history.Sizes, std::vector<size_t>{3});
    EXPECT_TRUE(history.InTransaction);
    EXPECT_EQ(latest(5), 14);
    EXPECT_EQ(latest(ChatPeer(4)), 15);
    TUserVK user;
    ASSERT_TRUE(base->GetUser(5, user));
    EXPECT_EQ(user.LastActivity, 1600000000);
    EXPECT_EQ(history.Reached, (std::vector<FakeHistory::TReached>{{150, false}}));

    // Without a long poll the rest is still applied.
    client.History = nullptr;
    events.clear();
    client.Parse_MessagesGetLongPollHistory(json(R"({"history": [[4, 16, 1]], "new_pts": 160})"),
                                            150);
    EXPECT_EQ(history.Sizes.size(), 1u);
    EXPECT_EQ(events, std::vector<std::string>{"lphistory"});
}

// The reader hands the position's keeper where the part ended, each value read through its
// text; only a next part the keeper asked for keeps the catch-up's end from being told. A part
// that cannot tell where it ended is refused before anything of it is stored, to be asked for
// again from the same position: one without its position or with one that is no whole number,
// one that says the service has more without moving past where it was asked from, and one whose
// "more" cannot be read.
TEST_F(MessageAnswersTest, LongPollCatchUpHandsOnWhereItEnded)
{
    FakeHistory history;
    client.History = &history;
    struct Case {
        const char *End;
        std::optional<FakeHistory::TReached> Read; // refused when none
    };
    using R = FakeHistory::TReached;
    const Case cases[] = {
        {R"("more": "1", "new_pts": "200")", R{200, true}},
        {R"("more": 0, "new_pts": 50)", R{50, false}},
        {R"("new_pts": " 120 ")", R{120, false}},
        {R"("more": 1)", std::nullopt},
        {R"("more": 0)", std::nullopt},
        {R"("more": 1, "new_pts": "soon")", std::nullopt},
        {R"("more": 1, "new_pts": {"pts": 200})", std::nullopt},
        {R"("more": 1, "new_pts": "99999999999999999999")", std::nullopt},
        {R"("more": 1, "new_pts": 0)", std::nullopt},
        {R"("more": 1, "new_pts": 100)", std::nullopt},
        {R"("more": 1, "new_pts": 90)", std::nullopt},
        {R"("more": {"v": 1}, "new_pts": 120)", std::nullopt},
        {R"("more": true, "new_pts": 120)", std::nullopt},
    };
    for (const bool goesOn : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.End) + (goesOn ? ", asked on" : ", done"));
            history.Reached.clear();
            history.Sizes.clear();
            history.GoesOn = goesOn;
            events.clear();
            client.AnswerUnreadable = false;
            client.Parse_MessagesGetLongPollHistory(
                json(QByteArray(R"({"history": [[6, 5, 14]], "messages": {"count": 1, "items": [
                    {"id": 14, "user_id": 5, "date": 1600000000, "body": "x"}]}, )") +
                     c.End + "}"),
                100);
            EXPECT_EQ(client.AnswerUnreadable, !c.Read);
            EXPECT_EQ(exists(14), c.Read.has_value());
            EXPECT_EQ(history.Sizes.size(), c.Read ? 1u : 0u);
            EXPECT_EQ(history.Reached, c.Read ? std::vector<R>{*c.Read} : std::vector<R>{});
            EXPECT_EQ(events, !c.Read || goesOn ? std::vector<std::string>{}
                                                : std::vector<std::string>{"lphistory"});
            ASSERT_TRUE(base->Connection.exec("DELETE FROM messages; DELETE FROM latest;"));
        }
    }
    client.AnswerUnreadable = false;
}

// A part of the catch-up whose changes the store does not keep, because a transaction of it
// can't begin or its commit fails, leaves the saved position where it was and is reported as not
// stored, for the lost-transfer road to ask for it again from there; nobody hears that the
// catch-up is done. Kept, it moves on.
TEST_F(MessageAnswersTest, LongPollCatchUpTheStoreDoesNotKeepIsAskedForAgain)
{
    FakeHistory history;
    client.History = &history;
    history.GoesOn = true;
    const QByteArray answer = R"({"more": 1, "new_pts": 150, "history": [[2, 14, 8]],
        "messages": {"count": 1, "items": [{"id": 14, "user_id": 5, "date": 1600000000}]}})";
    for (const auto way : {RefusedTransactions::TWay::Commit, RefusedTransactions::TWay::Begin}) {
        SCOPED_TRACE(int(way));
        history.Reached.clear();
        events.clear();
        {
            const RefusedTransactions refused(*base, way);
            client.Parse_MessagesGetLongPollHistory(json(answer), 100);
        }
        EXPECT_TRUE(history.Reached.empty());
        EXPECT_FALSE(exists(14));
        EXPECT_TRUE(events.empty());
        EXPECT_FALSE(client.AnswerStored);

        client.AnswerStored = true;
        client.Parse_MessagesGetLongPollHistory(json(answer), 100);
        EXPECT_TRUE(client.AnswerStored);
        EXPECT_EQ(history.Reached, (std::vector<FakeHistory::TReached>{{150, true}}));
        EXPECT_TRUE(exists(14));
        ASSERT_TRUE(base->Connection.exec("DELETE FROM messages; DELETE FROM latest;"));
    }
}

// Each answer reaches its reader through the dispatch with the request's values.
TEST_F(MessageAnswersTest, AnswersAreDispatchedToTheirReaders)
{
    torva::test::SentRequests requests;
    FakeHistory history;
    client.History = &history;
    putConversation(7, false);
    hideConversation(7);
    putConversation(8);
    struct Case {
        int32_t MethodId;
        int64_t Data1;
        int64_t Data2;
        const char *Response;
        std::vector<std::string> Events;
    };
    const std::vector<Case> cases = {
        {201, 0, 0, R"({"dialogs": {"items": []}})", {"dlgsmore"}},
        {203, 5000000001, 42, R"({"guid": 5000000001, "msg_id": 0})", {"sent 5000000001 42 0"}},
        {402, 42, 0, R"({"count": 0, "items": []})", {"history 42"}},
        {405, 77, 0, R"({"items": []})", {"fetched 77"}},
        {401,
         100,
         0,
         R"({"history": [], "messages": {"items": []}, "more": 0, "new_pts": 150})",
         {"lphistory"}},
        {404, 10, 0, R"({"items": []})", {}},
        {406, ChatPeer(7), 0, R"({"count": 0, "items": []})", {cleared(7)}},
        {204, ChatPeer(8), 0, R"({"count": 0})", {cleared(8)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.MethodId);
        events.clear();
        TRequestInfo req;
        req.Tag = c.MethodId;
        req.Data1 = c.Data1;
        req.Data2 = c.Data2;
        int32_t code = -1;
        QString msg, redirect;
        const QByteArray body = QByteArray("{\"response\": ") + c.Response + "}";
        ASSERT_TRUE(client.Parse_Response(c.MethodId, body, code, msg, redirect, req, nullptr));
        EXPECT_EQ(code, 0);
        EXPECT_EQ(events, c.Events);
    }
    // The catch-up's answer knows the position it was asked from by its request.
    EXPECT_EQ(history.Reached, (std::vector<FakeHistory::TReached>{{150, false}}));
}

// A catch-up or a fetch is read as far as it can be: a member of another kind counts as absent,
// and a message without its author is dropped alone, since no answer can make it storable, so
// the position passes it. One without what its reader can store nothing without is refused and
// moves nothing; so is a fetch answered with other messages. Neither asks anything of its own:
// the shell asks again.
TEST_F(MessageAnswersTest, ACatchUpOrAFetchIsReadAsFarAsItCanBe)
{
    torva::test::SentRequests requests;
    FakeHistory history;
    client.History = &history;
    struct Case {
        int32_t MethodId;
        const char *Response;
        bool Read; // refused as unreadable when not
        bool Stored;
        int64_t Pts;
    };
    const Case cases[] = {
        // Refused: the catch-up's history, or the fetch's items, are not there.
        {401, R"({"history": {"0": [4, 20, 1]}, "messages": {"items": [{"id": 20, "user_id": 5}]},
                  "new_pts": 150})",
         false, false, 100},
        {401, R"({"history": "[]", "messages": {"items": []}, "new_pts": 150})", false, false, 100},
        {401, R"({"messages": {"items": [{"id": 20, "user_id": 5}]}, "new_pts": 150})", false,
         false, 100},
        {405, R"({})", false, false, 100},
        {405, R"({"items": {"id": 20, "user_id": 5}})", false, false, 100},
        {405, R"({"items": [{"id": 21, "user_id": 5}]})", false, false, 100},
        // Read: members of another kind count as absent, and unreadable messages are dropped.
        {401, R"({"history": [], "messages": [{"id": 20, "user_id": 5}], "new_pts": 150})", true,
         false, 150},
        {401, R"({"history": [], "messages": false, "new_pts": "150"})", true, false, 150},
        {401, R"({"history": [7], "messages": {"items": {"0": {"id": 20, "user_id": 5}}},
                  "new_pts": 150, "profiles": false, "chats": null})",
         true, false, 150},
        {401, R"({"history": [], "messages": {"items": [{"id": 20}, {"id": 22, "user_id": 0},
                  {"id": 23, "user_id": 5}]}, "new_pts": 150})",
         true, false, 150},
        {401, R"({"history": [], "messages": {"items": [{"id": "20", "user_id": "5"}]},
                  "new_pts": 150})",
         true, true, 150},
        {405, R"({"items": [{"id": 20, "body": "no author"}]})", true, false, 100},
        {405, R"({"items": [false, {"id": 20, "user_id": 5, "chat_id": false}]})", true, true, 100},
        {405, R"({"items": [{"id": 20, "user_id": 0}, {"id": 24, "user_id": 5}]})", true, false,
         100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Response);
        ASSERT_TRUE(base->Connection.exec("DELETE FROM messages;"));
        opts->SetCurPts(100);
        events.clear();
        history.Sizes.clear();
        history.Reached.clear();
        TRequestInfo req;
        req.Tag = c.MethodId;
        req.Data1 = c.MethodId == 401 ? 100 : 20;
        int32_t code = -1;
        QString msg, redirect;
        const QByteArray body = QByteArray("{\"response\": ") + c.Response + "}";
        EXPECT_EQ(client.Parse_Response(c.MethodId, body, code, msg, redirect, req, nullptr),
                  c.Read);
        EXPECT_TRUE(client.AnswerStored);
        EXPECT_EQ(exists(20), c.Stored);
        // A catch-up hands where it ended to the position's keeper; a fetch moves nothing itself.
        const int64_t reached = history.Reached.empty() ? opts->Opts.CurPts.Value
                                                        : history.Reached.back().NewPts;
        EXPECT_EQ(reached, c.Pts);
        const std::vector<std::string> done = {c.MethodId == 401 ? "lphistory" : "fetched 20"};
        EXPECT_EQ(events, c.Read ? done : std::vector<std::string>{});
        EXPECT_TRUE(requests.drain().empty());
    }
    // What was read beside a dropped message is stored.
    EXPECT_TRUE(exists(24));
}

TEST_F(MessageAnswersTest, VideoRefreshWritesBackToTheTableOfTheMessage)
{
    const auto withVideo = [this](int64_t id, uint8_t kind) {
        TMessageVK msg = Msg(id, 5, 100, 0, "v");
        TAttachmentVK att = NewAttachment(kAttachVideo);
        att.As<TAttachVideo>()->Id = 7;
        att.As<TAttachVideo>()->AccessKey = "key";
        att.As<TAttachVideo>()->Processing = true;
        msg.Attachments.push_back(att);
        msg.Flags |= kMsgAttachVideo;
        Put(msg, kind);
    };
    const int64_t local = LocalMsgIdBase + 3;
    withVideo(80, 0);
    withVideo(local, 2);
    const JsonValue ready = json(R"({"items": ["x", {"id": 7, "owner_id": 1, "title": "Ready",
                 "files": {"mp4_720": "http://v/720"}}, {"id": 8}]})");

    client.Parse_VideoGet_Message(ready, 80);
    client.Parse_VideoGet_Message(ready, local);
    EXPECT_EQ(events, (std::vector<std::string>{"video 80", "video " + std::to_string(local)}));
    for (const auto &[id, kind] : {std::pair<int64_t, uint8_t>{80, 0}, {local, 2}}) {
        const TMessageVK msg = stored(id, kind);
        ASSERT_EQ(msg.Attachments.size(), 1u);
        const TAttachVideo *video = msg.Attachments[0].As<TAttachVideo>();
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video->FileUrl, "http://v/720");
        EXPECT_EQ(video->Title, "Ready");
        EXPECT_EQ(video->AccessKey, "key");
    }
    EXPECT_FALSE(exists(local));

    // Nothing changed, no video of that id, no such message, no usable item: no event.
    events.clear();
    client.Parse_VideoGet_Message(ready, 80);
    client.Parse_VideoGet_Message(json(R"({"items": [{"id": 9, "title": "other"}]})"), 80);
    client.Parse_VideoGet_Message(ready, 81);
    client.Parse_VideoGet_Message(json(R"({"items": [[{"id": 7}], 7]})"), 80);
    client.Parse_VideoGet_Message(json(R"({"items": {"id": 7}})"), 80);
    EXPECT_TRUE(events.empty());
}

// Every reader on an answer whose keys are missing, mistyped or out of range.
TEST_F(MessageAnswersTest, HostileAnswersStoreNothingAndKeepTheirEvents)
{
    QFile file(QString::fromUtf8(TORVA_CLIENT_FIXTURES "/hostile_message_answers.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const JsonValue answers = json(file.readAll());
    const auto answer = [&answers](const char16_t *id) {
        const JsonValue *value = answers.find(id);
        EXPECT_NE(value, nullptr);
        return value ? *value : JsonValue();
    };
    FakeHistory history;
    client.History = &history;
    putConversation(1);
    opts->SetCurPts(100);
    events.clear();
    const int32_t messagesBefore = base->RowCount("messages");
    const int32_t latestBefore = base->RowCount("latest");

    client.Parse_GetDlgsMore(answer(u"201"), 0, 30);
    client.Parse_SendMsg(answer(u"203"), LocalMsgIdBase + 1, 5);
    client.Parse_DelDialog(answer(u"204"), ChatPeer(1));
    client.Parse_MessagesGetLongPollHistory(answer(u"401"), 100);
    client.Parse_MessagesGetHistory(answer(u"402"), 5);
    client.Parse_VideoGet_Message(answer(u"404"), 10);
    client.Parse_MessagesGetById(answer(u"405"), 9);
    client.Parse_MessagesGetHistory_Check(answer(u"406"), ChatPeer(1));

    // The catch-up names no position it ended at, and the fetch's items hold only other
    // messages: neither tells anything of what was asked for.
    EXPECT_EQ(events, (std::vector<std::string>{"dlgsmore", "sent 5000000001 5 0", "history 5"}));
    EXPECT_TRUE(client.AnswerUnreadable);
    EXPECT_TRUE(client.AnswerStored);
    EXPECT_FALSE(dropped(1));
    EXPECT_EQ(base->RowCount("messages"), messagesBefore);
    EXPECT_EQ(base->RowCount("latest"), latestBefore);
    EXPECT_EQ(base->RowCount("users"), 0);
    EXPECT_EQ(base->RowCount("chats"), 1);
    EXPECT_TRUE(history.Sizes.empty());
    EXPECT_EQ(opts->Opts.CurPts.Value, 100);
}

} // namespace
