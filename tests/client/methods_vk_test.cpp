/*
 * Makes the VK API calls of TMethodsVK and compares the requests they queue with literal
 * expectations. A test issues its calls, takes the collected requests out of SentRequests with
 * drain(), and checks address, parameters, tag, attached data and the tick of sending. Parameters
 * are compared as whole strings, so a changed pair order or encoding fails as surely as a wrong
 * value. The global VeltoWork feeds the calls: its ApiLang supplies the lang pair and its
 * LastOnline is written by the online call, so tests set these before calling.
 */
#include "client/methods_vk.h"

#include "foundation/record_lists.h"
#include "foundation/time_utils.h"
#include "sent_requests.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{

using torva::test::SentRequests;

// Closes the parameters of ordinary calls, after their own pairs. The lang=en part holds as long
// as ApiLang is "en", which the fixture's SetUp provides.
const QString kTail = QStringLiteral("access_token=TOKEN&v=5.62&https=1&lang=en");
// Already percent-encoded, so it can be pasted into an expected body as it stands: %2C%20 is a
// comma and a space, which makes the decoded value "sex, photo_100, last_seen, friend_status".
const QString kPeerFields = QStringLiteral("sex%2C%20photo_100%2C%20last_seen%2C%20friend_status");

// One row pairs a call with the request it must produce. The call is stored as a function and runs
// inside the loop, so its request can be drained and judged before the next row adds another.
struct CallCase {
    const char *Name;
    std::function<void()> Call;
    const char *Method;
    QString Body; // the call's own pairs; the common tail follows
    // Data1 and Data2 travel with the request and need not appear in its body:
    // audio.getUploadServer called with 5 and 77 has no pairs of its own, yet carries both numbers
    // here.
    int64_t Data1 = 0;
    int64_t Data2 = 0;
    int32_t Tag = 0;
};

// The empty case avoids a leading "&": no own pairs give just the tail, while "voip=1" gives
// "voip=1&access_token=TOKEN" and so on.
QString body(const CallCase &c)
{
    return c.Body.isEmpty() ? kTail : c.Body + QLatin1Char('&') + kTail;
}

class MethodsFixture : public ::testing::Test
{
protected:
    // ApiLang is global and one test below clears it, so it is set again before each test rather
    // than once.
    void SetUp() override { VeltoWork.ApiLang = QStringLiteral("en"); }

    // GoogleTest builds a new fixture object per test, so requests of one test are not carried to
    // the next through this member.
    SentRequests requests;
};

TEST_F(MethodsFixture, EveryCallPostsItsPairsInOrderUnderItsMethodId)
{
    // The text holds "&" and "=", which would split the pairs if sent raw, and Cyrillic letters,
    // which must go out as the percent-encoded bytes of their UTF-8 form: U+043F becomes %D0%BF. A
    // space becomes %20, not "+".
    const QString text = QStringLiteral("Hi & bye = \u043f\u0440\u0438\u0432\u0435\u0442");
    const QString textEncoded =
        QStringLiteral("Hi%20%26%20bye%20%3D%20%D0%BF%D1%80%D0%B8%D0%B2%D0%B5%D1%82");
    // A chat's peer id is 2000000000 plus the chat id, here chat 12. Some calls send the whole
    // number (peer_id=2000000012 in execute.delDialog), others take the base off again (chat_id=12
    // in messages.getHistory), while Data1 keeps the full peer id in both.
    const int64_t chatPeer = 2000000000 + 12;
    const std::vector<CallCase> cases = {
        {"setOnline", [] { TMethodsVK::AccountSetOnline(true); }, "account.setOnline", "voip=1", 0,
         0, 101},
        {"setOnline off", [] { TMethodsVK::AccountSetOnline(false); }, "account.setOnline",
         "voip=0", 0, 0, 101},
        {"audio server", [] { TMethodsVK::AudioGetUploadServer(5, 77); }, "audio.getUploadServer",
         "", 5, 77, 900},
        {"audio save",
         [] {
             // The first two arguments, 5 and 77, go to Data1 and Data2 and stay out of the body;
             // the three strings become the pairs.
             TMethodsVK::AudioSave(5, 77, QStringLiteral("a b"), QStringLiteral("9"),
                                   QStringLiteral("h"));
         },
         "audio.save", "audio=a%20b&server=9&hash=h", 5, 77, 901},
        {"docs server", [] { TMethodsVK::DocsGetWallUploadServer(-3, 8); },
         "docs.getWallUploadServer", "", -3, 8, 1000},
        {"docs save",
         [] { TMethodsVK::DocsSave(5, 8, QStringLiteral("f|1"), QStringLiteral("r.pdf")); },
         "docs.save", "file=f%7C1&title=r.pdf", 5, 8, 1001},
        {"del dialog", [=] { TMethodsVK::ExecuteDelDialog(chatPeer); }, "execute.delDialog",
         "peer_id=2000000012", chatPeer, 0, 204},
        {"acc info", [] { TMethodsVK::ExecuteGetAccInfo(); }, "execute.getAccInfo", "", 0, 0, 200},
        {"dlgs more", [] { TMethodsVK::ExecuteGetDlgsMore(900, 20, 150); }, "execute.getDlgsMore",
         "count=20&start_message_id=900&preview_length=150", 900, 20, 201},
        {"silence", [] { TMethodsVK::ExecuteGetSilence(); }, "execute.getSilence", "", 0, 0, 208},
        {"stickers", [] { TMethodsVK::ExecuteGetStickers(); }, "execute.getStickers", "", 0, 0,
         207},
        {"ver info", [] { TMethodsVK::ExecuteGetVerInfo(); }, "execute.getVerInfo", "", 0, 0, 205},
        {"join", [] { TMethodsVK::ExecuteJoin(); }, "execute.join", "", 0, 0, 206},
        {"send all parts",
         [=] {
             // random_id is the distance of the guid from 5000000000 without its sign: 5000000007
             // gives 7 here, and 4999999990 gives 10 in the next row. That row also shows that
             // empty attachments, forwards and sticker leave their pairs out altogether. Data1
             // carries the guid and Data2 the peer.
             TMethodsVK::ExecuteSendMsg(7, 5000000007, text, QStringLiteral("photo1_2"),
                                        QStringLiteral("3,4"), QStringLiteral("9"));
         },
         "execute.sendMsg",
         "peer_id=7&guid=5000000007&random_id=7&msg=" + textEncoded +
             "&att=photo1_2&fwd=3%2C4&sticker_id=9",
         5000000007, 7, 203},
        {"send below base",
         [] { TMethodsVK::ExecuteSendMsg(7, 4999999990, QStringLiteral("x"), {}, {}, {}); },
         "execute.sendMsg", "peer_id=7&guid=4999999990&random_id=10&msg=x", 4999999990, 7, 203},
        {"set silence", [] { TMethodsVK::ExecuteSetSilence(-5, -1); }, "execute.setSilence",
         "peer_id=-5&time=-1&sound=1", 0, 0, 209},
        {"groups", [] { TMethodsVK::GroupsGetById(QStringLiteral("1,2"), 302, 0); },
         "groups.getById", "group_ids=1%2C2&fields=photo_100", 0, 0, 302},
        {"add chat user", [] { TMethodsVK::MessagesAddChatUser(12, 40); }, "messages.addChatUser",
         "chat_id=12&user_id=40", 0, 0, 412},
        {"get by id", [] { TMethodsVK::MessagesGetById(555, 100); }, "messages.getById",
         "message_ids=555&preview_length=100", 555, 0, 405},
        {"get chat", [] { TMethodsVK::MessagesGetChat(QStringLiteral("12"), 300, 0); },
         "messages.getChat", "chat_ids=12&fields=" + kPeerFields, 0, 0, 300},
        {"latest of chat", [=] { TMethodsVK::MessagesGetHistoryLatest(chatPeer, 1); },
         "messages.getHistory", "chat_id=12&count=1&offset=0", chatPeer, 0, 406},
        {"latest of community", [] { TMethodsVK::MessagesGetHistoryLatest(-30, 1); },
         "messages.getHistory", "user_id=-30&count=1&offset=0", -30, 0, 406},
        {"history page", [] { TMethodsVK::MessagesGetHistory(42, 1000, 50); },
         "messages.getHistory", "user_id=42&count=50&start_message_id=1000", 42, 0, 402},
        {"newest history page", [=] { TMethodsVK::MessagesGetHistory(chatPeer, 0, 50); },
         "messages.getHistory", "chat_id=12&count=50&offset=0", chatPeer, 0, 402},
        {"long poll history", [] { TMethodsVK::MessagesGetLongPollHistory(31337); },
         "messages.getLongPollHistory",
         "fields=" + kPeerFields + "&pts=31337&msgs_limit=200&events_limit=1000", 31337, 0, 401},
        {"remove chat user", [] { TMethodsVK::MessagesRemoveChatUser(12, 40); },
         "messages.removeChatUser", "chat_id=12&user_id=40", 0, 0, 413},
        {"restore", [] { TMethodsVK::MessagesRestore(99); }, "messages.restore", "message_id=99", 0,
         0, 410},
        {"search", [] { TMethodsVK::MessagesSearchDialogs(QStringLiteral("ann"), 4); },
         "messages.searchDialogs", "q=ann&limit=20&fields=" + kPeerFields, 0, 4, 411},
        {"typing", [] { TMethodsVK::MessagesSetActivity(42); }, "messages.setActivity",
         "peer_id=42&type=typing", 0, 0, 407},
        {"photo server", [] { TMethodsVK::PhotosGetMessagesUploadServer(5, 6); },
         "photos.getMessagesUploadServer", "", 5, 6, 700},
        {"photo save",
         [] {
             // The photo argument is JSON text and is encoded like any other value, so "[{}]"
             // arrives as %5B%7B%7D%5D.
             TMethodsVK::PhotosSaveMessagesPhoto(5, 6, QStringLiteral("[{}]"), QStringLiteral("1"),
                                                 QStringLiteral("h"));
         },
         "photos.saveMessagesPhoto", "photo=%5B%7B%7D%5D&server=1&hash=h", 5, 6, 701},
        {"users", [] { TMethodsVK::UsersGet(QStringLiteral("1"), 301, 0); }, "users.get",
         "user_ids=1&fields=" + kPeerFields, 0, 0, 301},
        {"video get", [] { TMethodsVK::VideoGet(5, 6, QStringLiteral("1_2_k")); }, "video.get",
         "videos=1_2_k", 5, 6, 800},
        {"video save", [] { TMethodsVK::VideoSave(5, 6, QStringLiteral("clip"), true); },
         "video.save", "name=clip&is_private=1", 5, 6, 801},
        {"wall post", [] { TMethodsVK::WallPost(QStringLiteral("hey"), {}); }, "wall.post",
         "message=hey", 0, 0, 1100},
        {"wall post attached", [] { TMethodsVK::WallPost({}, QStringLiteral("photo1_2")); },
         "wall.post", "message=&attachments=photo1_2", 0, 0, 1100},
    };
    for (const CallCase &c : cases) {
        // Names the row in the failure output, since the checks below are the same lines for the
        // whole table.
        SCOPED_TRACE(c.Name);
        c.Call();
        const auto sent = requests.drain();
        // An assertion that ends the test, because sent[0] is read next. A count of exactly one
        // also shows that the previous drain left nothing behind.
        ASSERT_EQ(sent.size(), 1u);
        const TRequestInfo &req = sent[0].Request;
        EXPECT_EQ(req.Kind, rkMethod);
        EXPECT_EQ(req.Method, kHttpPost);
        EXPECT_EQ(req.Url, QStringLiteral("https://api.vk.com/method/") + c.Method);
        EXPECT_EQ(req.Params, body(c));
        EXPECT_EQ(req.Tag, c.Tag);
        EXPECT_EQ(req.Data1, c.Data1);
        EXPECT_EQ(req.Data2, c.Data2);
        // Calls made without a delay go out on tick 0; the rows that take a delay argument pass 0
        // for it.
        EXPECT_EQ(sent[0].Tick, 0);
    }
}

TEST_F(MethodsFixture, ValidatePhoneGoesWithoutTokenAndLanguageIsLeftOutWhenUnset)
{
    // Undoes the "en" of SetUp. An empty language must drop the whole pair, not send "lang="
    // without a value.
    VeltoWork.ApiLang.clear();
    // This call's parameters carry no access_token, whereas the one after it, made in the same
    // state, does.
    TMethodsVK::AuthValidatePhone(QStringLiteral("s1d"));
    TMethodsVK::ExecuteGetAccInfo();
    const auto sent = requests.drain();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].Request.Params, QStringLiteral("sid=s1d&voice=0&v=5.62&https=1"));
    EXPECT_EQ(sent[1].Request.Params, QStringLiteral("access_token=TOKEN&v=5.62&https=1"));
}

TEST_F(MethodsFixture, DelayedCallsWaitForTheirTicks)
{
    // Issued first but sent last: drained requests come in the order of sending, so the users call
    // with its shorter delay takes index 0 below.
    TMethodsVK::MessagesGetLongPollServer();
    TMethodsVK::UsersGet(QStringLiteral("3"), 1302, 1);
    const auto sent = requests.drain();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].Request.Tag, 1302);
    EXPECT_EQ(sent[0].Tick, 1);
    EXPECT_EQ(sent[1].Request.Tag, 400);
    EXPECT_EQ(sent[1].Request.Params, QStringLiteral("use_ssl=1&need_pts=1&") + kTail);
    EXPECT_EQ(sent[1].Tick, 2); // a delay of 3 ticks
}

TEST_F(MethodsFixture, PeersAreAskedByKindStaggeredByOneTick)
{
    TSomeIdList list;
    // The three kinds alternate in the list. Positive ids below the chat base are users, ids above
    // it are chats and negative ones are communities. The requests must regroup them and still
    // keep the list order within a kind.
    for (int64_t id : {int64_t(42), int64_t(2000000005), int64_t(-7), int64_t(43),
                       int64_t(2000000006), int64_t(-8)})
        list.AddUnique(id);
    TMethodsVK::GetPeersInfo(&list);
    const auto sent = requests.drain();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].Request.Tag, 1300);
    // Chat ids lose the base, so 2000000005 and 2000000006 are sent as 5 and 6; the community ids
    // below lose their sign in the same way.
    EXPECT_EQ(sent[0].Request.Params, "chat_ids=5%2C6&fields=" + kPeerFields + "&" + kTail);
    EXPECT_EQ(sent[1].Request.Tag, 1301);
    EXPECT_EQ(sent[1].Request.Params, "group_ids=7%2C8&fields=photo_100&" + kTail);
    EXPECT_EQ(sent[2].Request.Tag, 1302);
    EXPECT_EQ(sent[2].Request.Params, "user_ids=42%2C43&fields=" + kPeerFields + "&" + kTail);
    // Delays 1, 2 and 3: the first two go out together.
    EXPECT_EQ(sent[0].Tick, 1);
    EXPECT_EQ(sent[1].Tick, 1);
    EXPECT_EQ(sent[2].Tick, 2);

    // Without chats the community call is first (delay 1) and the users follow (delay 2): both
    // are ready after one tick.
    TSomeIdList two;
    two.AddUnique(-9);
    two.AddUnique(10);
    TMethodsVK::GetPeersInfo(&two);
    const auto second = requests.drain();
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0].Request.Tag, 1301);
    EXPECT_EQ(second[1].Request.Tag, 1302);
    EXPECT_EQ(second[0].Tick, 1);
    EXPECT_EQ(second[1].Tick, 1);

    // A null list and an empty one are both accepted and queue nothing, not even a request with an
    // empty id list.
    TMethodsVK::GetPeersInfo(nullptr);
    TSomeIdList empty;
    TMethodsVK::GetPeersInfo(&empty);
    EXPECT_TRUE(requests.drain().empty());
}

TEST_F(MethodsFixture, OnePeerIsAskedByItsKindWithinThreeTicks)
{
    const struct {
        int64_t Peer;
        int32_t Tag;
        QString Params;
    } cases[] = {
        {2000000005, 1300, "chat_ids=5&fields=" + kPeerFields},
        {-7, 1301, QStringLiteral("group_ids=7&fields=photo_100")},
        {42, 1302, "user_ids=42&fields=" + kPeerFields},
    };
    // Each peer is asked about alone and must get the same tag and pairs as its kind gets in the
    // list call above.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Peer);
        TMethodsVK::GetPeerInfo(c.Peer);
        const auto sent = requests.drain();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].Request.Tag, c.Tag);
        EXPECT_EQ(sent[0].Request.Params, c.Params + "&" + kTail);
        // Only a range is checked, as the exact delay is left open: the request must not go out at
        // once, and it must be gone by tick 2, where a delay of 3 ended up in the test above.
        EXPECT_GE(sent[0].Tick, 1);
        EXPECT_LE(sent[0].Tick, 2);
    }
}

TEST_F(MethodsFixture, SetOnlineNotesTheTimeAndEqualCallsQueueOnce)
{
    // The clock gives milliseconds and LastOnline keeps whole seconds, so 1700000000123 must be
    // noted as 1700000000.
    SetClockSource([] { return int64_t(1700000000123); });
    // Cleared first, so that a value left by an earlier call cannot satisfy the check.
    VeltoWork.LastOnline = 0;
    // Held by a delay, the first call is still queued when the second comes.
    TMethodsVK::GroupsGetById(QStringLiteral("5"), 1301, 1);
    TMethodsVK::GroupsGetById(QStringLiteral("5"), 1301, 1);
    // Going offline notes the time as well. This request has no delay, so it overtakes the queued
    // group request and is drained first.
    TMethodsVK::AccountSetOnline(false);
    // Puts the clock back before any check can end the test, because the source is shared with
    // other tests.
    SetClockSource({});
    EXPECT_EQ(VeltoWork.LastOnline, 1700000000);
    const auto sent = requests.drain();
    // Three calls, two requests: the second of the two equal group calls adds nothing while the
    // first is waiting.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].Request.Tag, 101);
    EXPECT_EQ(sent[1].Request.Tag, 1301);
}

} // namespace
