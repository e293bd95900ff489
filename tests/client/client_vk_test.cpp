/*
 * Feeds literal answer bodies and redirect addresses to TClientVK and checks what it reports and
 * stores. The response tests go through ResponseFixture::parse, whose client picks a reader from
 * kTestReaders; the recording readers append to the global gCalls, so a test sees which row ran
 * and what it was given. The token and redirect tests use a default client instead and read the
 * outcome from the options object that VeltoOpts points to, with the clock pinned so that the
 * stored time is known. Shared state is reset by the fixtures and, where cases must not see each
 * other, inside the loops.
 */
#include "client/client_vk.h"

#include "foundation/time_utils.h"
#include "platform/bitmap.h"
#include "store/velto_opts.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace
{

// What a reader of the test table was given.
struct ReaderCall {
    char Row = 0;
    int32_t MethodId = 0;
    JsonValue::Type Type = JsonValue::Type::Null;
    QStringList Keys; // of an object value
    size_t Size = 0;
    QString Text;
    int64_t Data1 = 0;
    // Kept only to compare addresses with the bitmap the test passed in; the record does not own
    // it.
    Bitmap *Preview = nullptr;
};

// The readers are plain functions with no test object to write to, so they record here. It
// outlives each fixture, which is why SetUp empties it.
std::vector<ReaderCall> gCalls;

// Nothing in the arguments tells which table row was chosen. The row's letter is therefore a
// template argument, which gives each row a function of its own that stamps its records.
template <char Row>
void recordCall(TClientVK &, const JsonValue &value, int32_t methodId, const TRequestInfo &req,
                Bitmap *preview)
{
    QStringList keys;
    // The isObject test comes first in the condition, so keyAt is not called for numbers or arrays
    // and their key list stays empty.
    for (size_t i = 0; value.isObject() && i < value.size(); ++i)
        keys << value.keyAt(i);
    gCalls.push_back(
        {Row, methodId, value.type(), keys, value.size(), value.text(), req.Data1, preview});
}

void throwingReader(TClientVK &, const JsonValue &, int32_t, const TRequestInfo &, Bitmap *)
{
    throw std::runtime_error("broken reader");
}

// Each row gives the first and last method id it serves, both included, the JSON type it demands,
// whether the reader gets the whole answer instead of the value of "response", and the reader. Ids
// 407 and 999, used below, lie in no row on purpose: they stand for methods without a reader.
const TAnswerReader kTestReaders[] = {
    {101, 102, JsonValue::Type::Number, false, recordCall<'n'>},
    {200, 200, JsonValue::Type::Object, false, recordCall<'o'>},
    {300, 300, JsonValue::Type::Array, false, recordCall<'a'>},
    {666, 666, JsonValue::Type::Object, false, throwingReader},
    {10000, 10003, JsonValue::Type::Object, true, recordCall<'u'>},
};

struct Answer {
    bool Result = false;
    int32_t Code = 0;
    QString Msg;
    QString Redirect;
};

class ResponseFixture : public ::testing::Test
{
protected:
    void SetUp() override { gCalls.clear(); }

    // Runs one body through Parse_Response and returns its result together with the three output
    // arguments. They are filled with junk beforehand, so an expected 0 or empty string proves
    // that the call wrote it.
    Answer parse(int32_t methodId, const QByteArray &body, Bitmap *preview = nullptr)
    {
        Answer a;
        // Stale values must not survive a call.
        a.Code = -5;
        a.Msg = QStringLiteral("stale");
        a.Redirect = QStringLiteral("stale");
        TRequestInfo req;
        req.Tag = methodId;
        // An arbitrary mark: finding 4242 in a record shows that the reader got the request passed
        // in here.
        req.Data1 = 4242;
        a.Result = client.Parse_Response(methodId, body, a.Code, a.Msg, a.Redirect, req, preview);
        return a;
    }

    TClientVK client{kTestReaders};
};

// Result is true for an error answer as well: it says the body was understood, while the code
// carries the failure. An "error" key wins over a "response" beside it, and of a repeated
// error_code the first counts, so 9 then 17 gives 9.
TEST_F(ResponseFixture, ServiceErrorsAreDecodedAndNothingIsRead)
{
    const struct {
        const char *Body;
        // 1000 is expected when "error" is present but gives no usable code. Digits in a string do
        // count once trimmed, so " 14 " gives 14, yet 99999999999 gives 1000, as it is above the
        // int32_t maximum of 2147483647.
        int32_t Code;
        const char *Msg;
        // Expected only with code 17: the case with code 5 carries a redirect_uri too and must
        // come back without it.
        const char *Redirect;
    } cases[] = {
        {R"({"error":{"error_code":17,"error_msg":" Validation required ",
             "redirect_uri":" https://m.vk.com/login?act=security_check&api_hash=1 "}})",
         17, "Validation required", "https://m.vk.com/login?act=security_check&api_hash=1"},
        {R"({"error":{"error_code":5,"error_msg":"User authorization failed",
             "redirect_uri":"https://m.vk.com/x"}})",
         5, "User authorization failed", ""},
        {R"({"error":"boom"})", 1000, "", ""},
        {R"({"error":null})", 1000, "", ""},
        {R"({"error":{"error_msg":"no code"}})", 1000, "no code", ""},
        {R"({"error":{"error_code":"6","error_msg":6}})", 6, "6", ""},
        {R"({"error":{"error_code":" 14 "}})", 14, "", ""},
        // A code that is no whole positive number names no error: never 0, which would read as
        // an answer that went through.
        {R"({"error":{"error_code":6.0}})", 1000, "", ""},
        {R"({"error":{"error_code":"six"}})", 1000, "", ""},
        {R"({"error":{"error_code":99999999999}})", 1000, "", ""},
        {R"({"error":{"error_code":123456789012345678901234567890}})", 1000, "", ""},
        {R"({"error":{"error_code":0}})", 1000, "", ""},
        {R"({"error":{"error_code":-6}})", 1000, "", ""},
        {R"({"error":{"error_code":true,"error_msg":{"text":"x"}}})", 1000, "", ""},
        {R"({"error":{"error_code":17,"redirect_uri":["https://m.vk.com"]}})", 17, "", ""},
        {R"({"error":{"error_code":9,"error_code":17}})", 9, "", ""},
        {R"({"response":1,"error":{"error_code":10}})", 10, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Body);
        // Method 10000 takes whole objects without "response", a shape that most of these bodies
        // have. Running it too shows that errors are caught before an upload reader could take
        // them for an answer.
        for (int32_t methodId : {101, 10000}) {
            const Answer a = parse(methodId, QByteArray(c.Body));
            EXPECT_TRUE(a.Result);
            EXPECT_EQ(a.Code, c.Code);
            EXPECT_EQ(a.Msg, QString::fromUtf8(c.Msg));
            EXPECT_EQ(a.Redirect, QString::fromUtf8(c.Redirect));
        }
    }
    // Nothing clears the records inside the loop, so this one check covers all the cases under
    // both methods.
    EXPECT_TRUE(gCalls.empty());

    // Bytes that are no UTF-8 are replaced, never fatal.
    const Answer a =
        parse(101, QByteArray("{\"error\":{\"error_code\":5,\"error_msg\":\"a\xff\"}}"));
    EXPECT_TRUE(a.Result);
    EXPECT_EQ(a.Code, 5);
    EXPECT_EQ(a.Msg, QStringLiteral("a\uFFFD"));
}

// A refused body differs from a service error by Result being false with code 0. The list includes
// valid JSON of the wrong kind, an object without pairs, a truncated object and one with a closing
// brace too many.
TEST_F(ResponseFixture, BodiesThatAreNoJsonObjectWithPairsAreRefused)
{
    for (const char *body : {"", "{}", "[]", "[{\"response\":1}]", "\"response\"", "1", "null",
                             "{\"response\":", "<html>502 Bad Gateway</html>", "{\"a\":1}}"}) {
        SCOPED_TRACE(body);
        const Answer a = parse(101, QByteArray(body));
        EXPECT_FALSE(a.Result);
        EXPECT_EQ(a.Code, 0);
        EXPECT_TRUE(a.Msg.isEmpty());
        EXPECT_TRUE(a.Redirect.isEmpty());
    }
    EXPECT_TRUE(gCalls.empty());
}

// An answer without "error" is read only when it holds what its method answers with: a
// "response" of the shape the row takes (any shape for a method without a reader), or for an
// upload server a whole answer without "response". Any other answer is refused, as one that is no
// JSON is, so that what waits for the call is told it failed.
TEST_F(ResponseFixture, ReadersRunOnlyOnTheShapeTheirRowRequiresAndOtherAnswersAreRefused)
{
    Bitmap preview(2, 2, pf32bit);
    const struct {
        int32_t MethodId;
        const char *Body;
        bool Result;
        // The letter of the kTestReaders row expected to run. A zero does not imply refusal: 407
        // and 999 have no row, yet any "response" makes their result true.
        char Row; // 0: no reader runs
        JsonValue::Type Type = JsonValue::Type::Null;
        const char *Text = "";
    } cases[] = {
        {101, R"({"response":1})", true, 'n', JsonValue::Type::Number, "1"},
        {102, R"({"response":0})", true, 'n', JsonValue::Type::Number, "0"},
        {101, R"({"response":"1"})", false, 0},
        {101, R"({"response":true})", false, 0},
        {101, R"({"response":null})", false, 0},
        {200, R"({"response":{"gm":1}})", true, 'o', JsonValue::Type::Object, ""},
        {200, R"({"response":[{"gm":1}]})", false, 0},
        {300, R"({"response":{"id":1}})", false, 0},
        {300, R"({"response":[]})", true, 'a', JsonValue::Type::Array, ""},
        {300, R"({"other":[],"response":[1,2]})", true, 'a', JsonValue::Type::Array, ""},
        {407, R"({"response":1})", true, 0},
        {407, R"({"response":{"a":1}})", true, 0},
        {407, R"({"ok":1})", false, 0},
        {999, R"({"response":{}})", true, 0},
        {200, R"({"result":{"gm":1}})", false, 0},
        {10002, R"({"response":{"audio":"a"}})", false, 0},
        {10003, R"({"file":"f","server":7})", true, 'u', JsonValue::Type::Object, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Body);
        // Each case expects exactly one record or none, so those of the case before must go.
        gCalls.clear();
        const Answer a = parse(c.MethodId, QByteArray(c.Body), &preview);
        EXPECT_EQ(a.Result, c.Result);
        EXPECT_EQ(a.Code, 0);
        if (!c.Row) {
            EXPECT_TRUE(gCalls.empty());
            continue;
        }
        // Has to be an ASSERT: with no record, the gCalls[0] below would index an empty vector.
        ASSERT_EQ(gCalls.size(), 1u);
        EXPECT_EQ(gCalls[0].Row, c.Row);
        EXPECT_EQ(gCalls[0].MethodId, c.MethodId);
        EXPECT_EQ(gCalls[0].Type, c.Type);
        EXPECT_EQ(gCalls[0].Text, QString::fromLatin1(c.Text));
        EXPECT_EQ(gCalls[0].Data1, 4242);
        EXPECT_EQ(gCalls[0].Preview, &preview);
    }

    // The readers get the value of "response", or the whole answer of an upload server.
    gCalls.clear();
    parse(300, QByteArray(R"({"response":[1,{"a":2},3]})"));
    parse(200, QByteArray(R"({"response":{"ac":[],"lp":{}}})"));
    parse(10000, QByteArray(R"({"server":1,"photo":"[]","hash":"h"})"));
    ASSERT_EQ(gCalls.size(), 3u);
    // Counts the top-level elements 1, {"a":2} and 3, so the reader got the array itself. The key
    // lists below are compared in the order the body has them.
    EXPECT_EQ(gCalls[0].Size, 3u);
    EXPECT_EQ(gCalls[1].Keys, QStringList({QStringLiteral("ac"), QStringLiteral("lp")}));
    EXPECT_EQ(gCalls[2].Keys, QStringList({QStringLiteral("server"), QStringLiteral("photo"),
                                           QStringLiteral("hash")}));
}

// The reader of method 666 throws. The exception must not leave Parse_Response, the answer still
// counts as read, and the same client must go on to serve method 101, whose reader leaves the only
// record.
TEST_F(ResponseFixture, AFailingReaderStillCountsAsRead)
{
    EXPECT_TRUE(parse(666, QByteArray(R"({"response":{"x":1}})")).Result);
    EXPECT_TRUE(parse(101, QByteArray(R"({"response":1})")).Result);
    EXPECT_EQ(gCalls.size(), 1u);
}

// A fresh options object for each case, standing in for the program's.
class SessionFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        saved = VeltoOpts;
        // The clock gives milliseconds while the stored token time is in seconds, so 1700000000000
        // here becomes the 1700000000 that granted() expects.
        SetClockSource([] { return int64_t(1700000000000); });
    }
    void TearDown() override
    {
        SetClockSource({});
        // TearDown runs before the fixture's members are destroyed, so the global pointer leaves
        // the test's options object while that object still exists.
        VeltoOpts = saved;
    }

    // Must run before stored(), which dereferences opts, and again for each case so that nothing
    // stored earlier is seen. The assignment destroys the previous object while VeltoOpts still
    // points to it, so the global has to be set again straight after.
    void freshOptions()
    {
        opts = std::make_unique<TVeltoOpts>();
        VeltoOpts = opts.get();
    }

    // The five session options as plain values, so that one comparison checks them all and a
    // failed login can be compared with a default Session.
    struct Session {
        QString Token;
        int64_t UserId = 0;
        int32_t ExpiresIn = 0;
        int64_t TokenTime = 0;
        int32_t Scope = 0;
        bool operator==(const Session &) const = default;
    };

    Session stored() const
    {
        const TOptsAll &o = opts->Opts;
        // Filled by position, so the order must follow the members of Session; swapping two of the
        // same type, such as ExpiresIn and Scope, would still compile.
        return {o.AccessToken.Value, o.UserId.Value, o.ExpiresIn.Value, o.TokenTime.Value,
                o.Scope.Value};
    }

    // What the options must hold after a successful login. Only token, user and lifetime vary; the
    // time comes from the pinned clock and the scope is kSessionScope, not something read from the
    // answer.
    static Session granted(const char *token, int64_t userId, int32_t expiresIn)
    {
        return {QString::fromLatin1(token), userId, expiresIn, 1700000000, kSessionScope};
    }

    TVeltoOpts *saved = nullptr;
    std::unique_ptr<TVeltoOpts> opts;
    TClientVK client;
};

// Builds an expected TDirectAuth with every other field at its default. Despite the name it also
// serves for success, as failure(0).
TDirectAuth failure(int32_t result, int32_t validation = 0)
{
    TDirectAuth auth;
    auth.Result = result;
    auth.Validation = validation;
    return auth;
}

// A login needs a non-blank token and a whole positive user id, given as a number or as digits in
// a string. The lifetime is optional: 1e5 is not taken as a whole number, so 0 is stored and the
// login still succeeds. An "error" wins even when a token and user id stand beside it.
TEST_F(SessionFixture, TokenAnswers)
{
    // Validation is 2 for 2fa_sms, even with a redirect address present, 3 for 2fa_app in either
    // letter case, 1 for another type with a redirect, and 4 when none of these fits. With 4 the
    // sid and phone mask are not passed on.
    TDirectAuth sms = failure(3, 2);
    sms.ErrorDescription = QStringLiteral("Check");
    sms.RedirectUri = QStringLiteral("https://m.vk.com/v");
    sms.ValidationSid = QStringLiteral("s1");
    sms.PhoneMask = QStringLiteral("+7 *** ** 12");
    TDirectAuth web = failure(3, 1);
    web.RedirectUri = QStringLiteral("https://m.vk.com/v");
    TDirectAuth app = failure(3, 3);
    app.ValidationSid = QStringLiteral("s");
    // The sid is reported only together with an image address; the case that has captcha_sid alone
    // expects plain failure(4).
    TDirectAuth captcha = failure(4);
    captcha.CaptchaImg = QStringLiteral("https://api.vk.com/captcha.php?sid=9");
    captcha.CaptchaSid = QStringLiteral("9");
    TDirectAuth badPassword = failure(1);
    badPassword.ErrorDescription = QStringLiteral("Username or password is incorrect");
    // An error that is no string falls to result 5, but the description is still read, and the
    // number 42 arrives as text.
    TDirectAuth odd = failure(5);
    odd.ErrorDescription = QStringLiteral("42");

    const Session none;
    const struct {
        const char *Body;
        TDirectAuth Auth;
        Session Stored;
    } cases[] = {
        {R"({"access_token":" abc ","expires_in":"86400","user_id":"77"})", failure(0),
         granted("abc", 77, 86400)},
        {R"({"access_token":"abc","user_id":77})", failure(0), granted("abc", 77, 0)},
        {R"({"access_token":"abc","user_id":77,"expires_in":1e5})", failure(0),
         granted("abc", 77, 0)},
        {R"({"access_token":"abc","user_id":0})", failure(5), none},
        {R"({"access_token":"abc","user_id":-3})", failure(5), none},
        {R"({"access_token":"abc"})", failure(5), none},
        {R"({"access_token":" ","user_id":5})", failure(5), none},
        {R"({"access_token":"abc","user_id":1.5})", failure(5), none},
        {R"({"access_token":"abc","user_id":123456789012345678901})", failure(5), none},
        {R"({"access_token":{"t":"abc"},"user_id":5})", failure(5), none},
        {R"({"error":"need_validation","error_description":" Check ","validation_type":"2fa_sms",
             "validation_sid":" s1 ","phone_mask":"+7 *** ** 12",
             "redirect_uri":"https://m.vk.com/v"})",
         sms, none},
        {R"({"error":"need_validation","redirect_uri":" https://m.vk.com/v ",
             "validation_type":"email"})",
         web, none},
        {R"({"error":"need_validation","validation_type":"2FA_APP","validation_sid":"s"})", app,
         none},
        {R"({"error":"need_validation","phone_mask":"m","validation_sid":"s"})", failure(3, 4),
         none},
        {R"({"error":"need_validation","redirect_uri":{"u":1}})", failure(3, 4), none},
        {R"({"error":"NEED_CAPTCHA","captcha_sid":"9",
             "captcha_img":" https://api.vk.com/captcha.php?sid=9 "})",
         captcha, none},
        {R"({"error":"need_captcha","captcha_sid":"9"})", failure(4), none},
        {R"({"error":"invalid_client","error_description":"Username or password is incorrect"})",
         badPassword, none},
        {R"({"error":" invalid_request "})", failure(2), none},
        {R"({"error":{"code":1},"error_description":42})", odd, none},
        {R"({"error":"need_captcha","access_token":"abc","user_id":5})", failure(4), none},
        {R"({})", failure(5), none},
        {R"([{"access_token":"abc","user_id":5}])", failure(5), none},
        {"<html>", failure(5), none},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Body);
        freshOptions();
        TDirectAuth auth;
        auth.CaptchaSid = QStringLiteral("stale");
        // Zero is the success value and the sid is stale, so a failing answer that left either
        // untouched would show up in the comparison.
        auth.Result = 0;
        client.Parse_Token(QByteArray(c.Body), auth);
        EXPECT_EQ(auth, c.Auth);
        EXPECT_EQ(stored(), c.Stored);
        // Stored values alone could not reveal a write of defaults; the modified flag shows that a
        // failed login did not mark the options as changed.
        EXPECT_EQ(opts->IsModified(), c.Auth.Result == 0);
    }
}

// Parameters are accepted after "#" or "?", with names in any letter case and values
// percent-decoded, so a%2Fb is stored as a/b. A name must match in full: saccess_token is not
// access_token.
TEST_F(SessionFixture, RedirectAnswers)
{
    const QString blank = QStringLiteral("https://oauth.vk.com/blank.html");
    const Session none;
    const struct {
        const char *Tail;
        bool Result;
        // The text is left alone whenever a non-empty token was found, even if its user id is
        // missing or unusable and the result is false. Without a token it becomes the error
        // description, or empty if there is none.
        const char *ErrorText; // nullptr: left as it was
        Session Stored;
    } cases[] = {
        {"#access_token=abc&expires_in=3600&user_id=77", true, nullptr, granted("abc", 77, 3600)},
        {"#access_token=abc&user_id=77", true, nullptr, granted("abc", 77, 0)},
        {"?ACCESS_TOKEN=a%2Fb&User_Id=77&expires_in=x", true, nullptr, granted("a/b", 77, 0)},
        {"#access_token=abc", false, nullptr, none},
        {"#access_token=abc&user_id=0", false, nullptr, none},
        {"#access_token=abc&user_id=x1", false, nullptr, none},
        {"#error=access_denied&error_description=User%20denied%20your%20request", false,
         "User denied your request", none},
        {"#error=access_denied", false, "", none},
        {"#access_token=&user_id=5", false, "", none},
        {"#saccess_token=abc&user_id=5", false, "", none},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Tail);
        freshOptions();
        // A non-empty start value tells a text that was left alone from one that was set to empty.
        QString errorText = QStringLiteral("before");
        EXPECT_EQ(client.Parse_Redirect(blank + QLatin1StringView(c.Tail), errorText), c.Result);
        EXPECT_EQ(errorText,
                  c.ErrorText ? QString::fromUtf8(c.ErrorText) : QStringLiteral("before"));
        EXPECT_EQ(stored(), c.Stored);
    }
}

} // namespace
