/*
 * Pins the peer id ranges, the id conversions and the lookup tables of vk_constants.h to literal
 * values, so that a changed bound or row shows up as a failed case. The peer tests check
 * classification first, then the conversions that rest on the same bounds. The method tests share
 * one list of expected rows and compare it with MethodsVK in both directions, which catches
 * missing, extra and repeated rows alike. The remaining tests feed words and codes to the small
 * mappers, with the fallback for unknown input, and check that the stored client secret decodes.
 */
#include "foundation/vk_constants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace
{

TEST(PeerIds, RangesAreStrictAtTheirBounds)
{
    struct Case {
        int64_t id;
        bool chat, group, email;
    };
    // Both bases belong to no kind: 2000000000 is not yet a chat, and -2000000000 is neither a
    // group nor an email peer. Small positive ids and 0 match none of the three checks.
    const Case cases[] = {
        {0, false, false, false},           {1, false, false, false},
        {2000000000, false, false, false},  {2000000001, true, false, false},
        {-1, false, true, false},           {-1999999999, false, true, false},
        {-2000000000, false, false, false}, {-2000000001, false, false, true},
        {INT64_MAX, true, false, false},    {INT64_MIN, false, false, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(IsChatPeer(c.id), c.chat) << c.id;
        EXPECT_EQ(IsGroupPeer(c.id), c.group) << c.id;
        EXPECT_EQ(IsEmailPeer(c.id), c.email) << c.id;
    }
}

TEST(PeerIds, LocalMessageIdsStartAboveTheBase)
{
    EXPECT_FALSE(IsLocalMsgId(5000000000));
    EXPECT_TRUE(IsLocalMsgId(5000000001));
    EXPECT_FALSE(IsLocalMsgId(1));
    // The sign counts: a negative id is not local, however large its magnitude.
    EXPECT_FALSE(IsLocalMsgId(-5000000001));
}

TEST(PeerIds, ConversionsAreIdempotentInTheirDirection)
{
    EXPECT_EQ(PeerIdToChatId(2000000001), 1);
    // Input outside the chat range comes back unchanged, and the base itself is outside it. Only
    // from 2000000001 on is 2000000000 taken off.
    EXPECT_EQ(PeerIdToChatId(2000000000), 2000000000);
    EXPECT_EQ(PeerIdToChatId(123), 123);
    EXPECT_EQ(ChatIdToPeerId(1), 2000000001);
    EXPECT_EQ(ChatIdToPeerId(2000000001), 2000000001);
    // The last chat gives peer 2199999999, which no longer fits in 32 bits, so peer ids must stay
    // int64_t throughout.
    for (int64_t chat : {1, 5, 77, 199999999}) {
        const int64_t peer = ChatIdToPeerId(chat);
        EXPECT_TRUE(IsChatPeer(peer));
        EXPECT_EQ(PeerIdToChatId(peer), chat);
        EXPECT_EQ(ChatIdToPeerId(peer), peer);
    }
    EXPECT_EQ(EmailPeerToId(-2000000001), 1);
    EXPECT_EQ(EmailPeerToId(-2000000123), 123);
    EXPECT_EQ(EmailPeerToId(-2000000000), -2000000000);
    EXPECT_EQ(EmailPeerToId(-5), -5);
    // Negating INT64_MIN itself would overflow, so the base has to come off before the sign is
    // flipped.
    EXPECT_EQ(EmailPeerToId(INT64_MIN), -(INT64_MIN - EmailPeerBase));
}

TEST(PeerIds, MakePeerIdFromChatAndUser)
{
    struct Case {
        int64_t chat, user, peer;
    };
    // A positive chat wins over the user, even when the user is 0. With a chat of 0 or below the
    // user id is passed through, negative group and email ids included. A chat already given as a
    // peer id does not get the base added twice.
    const Case cases[] = {
        {0, 123, 123},        {-4, 123, 123},
        {0, -50, -50},        {0, -2000000007, -2000000007},
        {5, 123, 2000000005}, {2000000005, 123, 2000000005},
        {5, 0, 2000000005},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MakePeerId(c.chat, c.user), c.peer) << c.chat << "," << c.user;
    // A message of a chat and its peer id lead to one conversation either way.
    EXPECT_EQ(MakePeerId(MakePeerId(5, 123), 123), MakePeerId(5, 123));
}

struct MethodRow {
    int32_t id;
    const char *name;
};

// The id is the key, not the name: users.get stands under 301, 403 and 500 to 505, among others. A
// row added to MethodsVK needs its twin here, or the tests below fail.
const MethodRow kExpectedMethods[] = {
    {100, "account.getCounters"},
    {101, "account.setOnline"},
    {102, "account.setOffline"},
    {103, "account.getProfileInfo"},
    {200, "execute.getAccInfo"},
    {201, "execute.getDlgsMore"},
    {202, "execute.getOnlineInfo"},
    {203, "execute.sendMsg"},
    {204, "execute.delDialog"},
    {205, "execute.getVerInfo"},
    {206, "execute.join"},
    {207, "execute.getStickers"},
    {208, "execute.getSilence"},
    {209, "execute.setSilence"},
    {300, "messages.getChat"},
    {301, "users.get"},
    {302, "groups.getById"},
    {400, "messages.getLongPollServer"},
    {401, "messages.getLongPollHistory"},
    {402, "messages.getHistory"},
    {403, "users.get"},
    {404, "video.get"},
    {405, "messages.getById"},
    {406, "messages.getHistory"},
    {407, "messages.setActivity"},
    {408, "messages.markAsRead"},
    {409, "messages.delete"},
    {410, "messages.restore"},
    {411, "messages.searchDialogs"},
    {412, "messages.addChatUser"},
    {413, "messages.removeChatUser"},
    {500, "users.get"},
    {501, "users.get"},
    {502, "users.get"},
    {503, "users.get"},
    {504, "users.get"},
    {505, "users.get"},
    {600, "apps.get"},
    {700, "photos.getMessagesUploadServer"},
    {701, "photos.saveMessagesPhoto"},
    {800, "video.get"},
    {801, "video.save"},
    {900, "audio.getUploadServer"},
    {901, "audio.save"},
    {1000, "docs.getWallUploadServer"},
    {1001, "docs.save"},
    {1100, "wall.post"},
    {1200, "auth.validatePhone"},
    {1300, "messages.getChat"},
    {1301, "groups.getById"},
    {1302, "users.get"},
};

TEST(MethodTable, EveryExpectedIdHasItsName)
{
    for (const MethodRow &row : kExpectedMethods)
        EXPECT_EQ(MethodNameById(row.id), QString::fromLatin1(row.name)) << row.id;
}

TEST(MethodTable, HoldsNoOtherRowsAndNoIdTwice)
{
    std::set<int32_t> ids;
    for (const TMethodVK &method : MethodsVK) {
        EXPECT_TRUE(ids.insert(method.Id).second) << "id twice: " << method.Id;
        const auto expected =
            std::find_if(std::begin(kExpectedMethods), std::end(kExpectedMethods),
                         [&](const MethodRow &row) { return row.id == method.Id; });
        // Has to be an ASSERT: going on with the end iterator would dereference it in the next
        // check.
        ASSERT_NE(expected, std::end(kExpectedMethods)) << "unexpected id " << method.Id;
        EXPECT_STREQ(method.Name, expected->name);
    }
    // The loop alone would pass if MethodsVK lacked a row. With the ids unique and each one
    // expected, equal counts prove that both lists hold the same ids.
    EXPECT_EQ(ids.size(), std::size(kExpectedMethods));
}

TEST(MethodTable, UnknownIdsHaveNoName)
{
    // Mostly the neighbours of the id blocks, such as 104 after 103 and 506 after 505, where a
    // loose range check would slip.
    for (int32_t id : {0, -1, 99, 104, 210, 414, 506, 999, 1303, INT32_MAX}) {
        EXPECT_TRUE(MethodNameById(id).isEmpty()) << id;
    }
}

TEST(MethodTable, NameCasesAndTheViewsOwnCalls)
{
    for (const MethodRow &row : kExpectedMethods) {
        // Only 501 to 505 carry a case, numbered from 1: 503 gives 3. Id 500 calls the same
        // users.get but gives 0, like the other methods.
        const int32_t expectedCase = (row.id >= 501 && row.id <= 505) ? row.id - 500 : 0;
        EXPECT_EQ(NameCaseOfMethod(row.id), expectedCase) << row.id;
        // History pages and the details of a video shown; never a chat, a user or a name.
        const bool view = row.id == 402 || row.id == 404;
        // The name does not decide this: 406 shares messages.getHistory with 402, and 800 shares
        // video.get with 404, yet neither is a view call.
        EXPECT_EQ(IsViewCall(row.id), view) << row.id;
    }
    EXPECT_EQ(NameCaseOfMethod(506), 0);
    EXPECT_EQ(NameCaseOfMethod(0), 0);
}

TEST(CodeTables, OAuthErrorWords)
{
    // The whole word must match, ignoring case. A missing or extra letter, a leading space or
    // empty text all fall to 5, the code for anything unknown.
    const std::pair<const char *, int32_t> cases[] = {
        {"invalid_client", 1},
        {"INVALID_CLIENT", 1},
        {"invalid_request", 2},
        {"need_validation", 3},
        {"Need_Captcha", 4},
        {"need_captcha", 4},
        {"", 5},
        {"need_captch", 5},
        {"need_captchas", 5},
        {" need_captcha", 5},
        {"unknown", 5},
    };
    for (const auto &[word, code] : cases)
        EXPECT_EQ(OAuthErrorCode(QString::fromLatin1(word)), code) << word;
    // Letters outside ASCII never fold onto an ASCII word.
    EXPECT_EQ(OAuthErrorCode(QString::fromUtf8("\xC4\xB1nvalid_client")), 5);
}

TEST(CodeTables, PhotoSizeLetters)
{
    // Text after a known letter does not make the type unknown: "wx" gives 6 like "w". Unlisted
    // letters and empty text give 0.
    const std::pair<const char *, int32_t> cases[] = {
        {"s", 1}, {"m", 2}, {"x", 3}, {"y", 4},  {"z", 5},  {"w", 6}, {"X", 3},
        {"o", 0}, {"p", 0}, {"", 0},  {"wx", 6}, {"ms", 2}, {"1", 0},
    };
    for (const auto &[type, index] : cases)
        EXPECT_EQ(PhotoSizeIndex(QString::fromLatin1(type)), index) << type;
}

TEST(CodeTables, LanguageCodes)
{
    // Unknown codes share index 3 with "en", and "uk" is among them, since this table knows only
    // "ua".
    const std::pair<const char *, int32_t> indexes[] = {
        {"ru", 0}, {"ua", 1}, {"be", 2}, {"en", 3}, {"es", 4}, {"fi", 5},
        {"de", 6}, {"DE", 6}, {"it", 7}, {"pl", 3}, {"", 3},   {"uk", 3},
    };
    for (const auto &[code, index] : indexes)
        EXPECT_EQ(LangIndex(QString::fromLatin1(code)), index) << code;

    // Here it is the other way round: "uk" is the known code and turns into "ua", while "ua"
    // itself falls back to "ru" as any unknown code does.
    const std::pair<const char *, const char *> apiCodes[] = {
        {"uk", "ua"}, {"UK", "ua"}, {"ua", "ru"}, {"ru", "ru"}, {"be", "be"}, {"EN", "en"},
        {"es", "es"}, {"fi", "fi"}, {"de", "de"}, {"It", "it"}, {"pl", "ru"}, {"", "ru"},
    };
    for (const auto &[code, api] : apiCodes)
        EXPECT_EQ(ApiLangCode(QString::fromLatin1(code)), QString::fromLatin1(api)) << code;
}

TEST(ClientSecret, IsWholeBase64)
{
    const QByteArray stored(ClientSecretB64);
    // By default Qt skips invalid characters while decoding, so a damaged constant would still
    // yield bytes. This option turns such input into an error.
    const auto decoded =
        QByteArray::fromBase64Encoding(stored, QByteArray::AbortOnBase64DecodingErrors);
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded.decoded.isEmpty());
    // Encoding back must give the same text, which also catches forms the decoder accepts but
    // would not write, such as missing padding.
    EXPECT_EQ(decoded.decoded.toBase64(), stored);
}

} // namespace
