#include "client/client_vk.h"

#include "client/answer_reading.h"
#include "client/auth_vk.h"
#include "client/exchanger.h"
#include "client/long_poll.h"
#include "client/methods_vk.h"
#include "client/send_queue.h"
#include "foundation/log.h"
#include "foundation/time_utils.h"
#include "foundation/vk_constants.h"
#include "store/velto_opts.h"

#include <exception>

TClientVK *ClientVK = nullptr;

namespace
{

int32_t wholeNumber32(const QString &text)
{
    const int64_t value = WholeNumber(text);
    return value >= INT32_MIN && value <= INT32_MAX ? int32_t(value) : 0;
}

// What each reader can store nothing without. Anything else the reader takes as it comes: a
// member that is absent or of another kind (the service's procedures put false in place of a part
// they could not make) counts as absent, and an element the reader cannot use (a message without
// its author, an item without its message) is dropped alone while the rest is stored.
using K = TMemberType;
constexpr bool kNeeded = true;

// A page of the conversation list without its list pages nothing on.
constexpr TAnswerMember kDlgsMore[] = {
    {u"dialogs", K::Object, kNeeded},
    {u"dialogs.items", K::Array, kNeeded},
};
// The send's answer names the message the service made; one that names none tells nothing of the
// send. A copy that makes no message is fetched.
constexpr TAnswerMember kSendMsg[] = {{u"msg_id", K::Text, kNeeded}};
// A server without its address or key cannot be polled, and one without the service's position
// would pass what changed since the stored one.
constexpr TAnswerMember kLongPollServer[] = {
    {u"key", K::Text, kNeeded},
    {u"server", K::Text, kNeeded},
    {u"pts", K::Number, kNeeded},
};
// The stored position moves past a catch-up's history: one without it would pass changes never
// applied. The position a part names is weighed against the one it was asked from, which only
// its reader knows: the reader refuses a part without it.
constexpr TAnswerMember kLongPollHistory[] = {{u"history", K::Array, kNeeded}};
// A history check drops the conversation on its count.
constexpr TAnswerMember kHistoryCheck[] = {
    {u"count", K::Text, kNeeded},
    {u"items", K::Array, kNeeded},
};
constexpr TAnswerMember kItems[] = {{u"items", K::Array, kNeeded}};
constexpr TAnswerMember kUploadServer[] = {{u"upload_url", K::Text, kNeeded}};
constexpr TAnswerMember kVideoSave[] = {
    {u"upload_url", K::Text, kNeeded},
    {u"owner_id", K::Number, kNeeded},
    {u"video_id", K::Number, kNeeded},
};
constexpr TAnswerMember kPhotoUpload[] = {
    {u"photo", K::Text, kNeeded},
    {u"server", K::Text, kNeeded},
    {u"hash", K::Text, kNeeded},
};
constexpr TAnswerMember kVideoUpload[] = {{u"video_id", K::Number, kNeeded}};
constexpr TAnswerMember kAudioUpload[] = {
    {u"audio", K::Text, kNeeded},
    {u"server", K::Text, kNeeded},
    {u"hash", K::Text, kNeeded},
};
constexpr TAnswerMember kDocUpload[] = {{u"file", K::Text, kNeeded}};

void readUpload(TClientVK &client, const JsonValue &answer, int32_t uploadType,
                const TRequestInfo &req, Bitmap *preview)
{
    client.Parse_Upload(answer, req.Data1, req.Data2, uploadType, preview);
}

} // namespace

TClientVK::TClientVK(std::span<const TAnswerReader> readers)
    : Auth(std::make_unique<TAuthVK>()), Methods(std::make_unique<TMethodsVK>()),
      SendQueue(std::make_unique<TSendQueue>()), Readers(readers)
{
}

TClientVK::~TClientVK()
{
    SendQueue.reset();
    Methods.reset();
    Auth.reset();
}

std::span<const TAnswerReader> TClientVK::AnswerReaders()
{
    using T = JsonValue::Type;
    // A method id without a row is acknowledged without being read.
    static const TAnswerReader rows[] = {
        {101, 102, T::Number, false,
         [](TClientVK &c, const JsonValue &v, int32_t id, const TRequestInfo &, Bitmap *) {
             c.Parse_OnlineState(v, id);
         }},
        {200, 200, T::Object, false,
         [](TClientVK &c, const JsonValue &v, int32_t, const TRequestInfo &, Bitmap *) {
             c.Parse_GetAccInfo(v);
         }},
        {201, 201, T::Object, false,
         [](TClientVK &c, const JsonValue &v, int32_t, const TRequestInfo &req, Bitmap *) {
             c.Parse_GetDlgsMore(v, req.Data1, req.Data2);
         },
         kDlgsMore},
        {202, 202, T::Object, false,
         [](TClientVK &c, const JsonValue &v, int32_t, const TRequestInfo &, Bitmap *) {
             c.Parse_GetOnlineInfo(v);
         }},
        {203, 203, T::Object, false,
         [](TClientVK &c, const JsonValue &v, int32_t, const TRequestInfo &req, Bitmap *) {
             c.Parse_SendMsg(v, req.Data1, req.Data2);
         },
         kSendMsg},
        // Only the count's number zero drops the conversation; a count of another kind, or none,
        // leaves it as it is and is no failure to tell of.
        {204, 204, T::Object, false,
         [](TClientVK &c, const JsonValue &v, int32_t, const TRequestInfo &req, Bitmap *) {
             c.Parse_DelDialog(v, req.Data1);
         }},
        {205, 205, T::Object, false,
         [](TClientVK &c, const JsonValue &v, int32_t, const TRequestInfo &req, Bitmap *) {
             c.Parse_GetVerInfo(v, req.FileInfo);
         }},
        {206, 206, T::Number, false,
         [](TClientVK &c, const JsonValue &v, int32_t, const TRequestInfo &, Bitmap *) {
             c.Parse_Join(v);
         }},
        {207, 207, T::Object, false,
         [](TClientVK &c, const JsonValue &v, int32_t, const TRequestInfo &, Bitmap *) {
             c.Parse_Stickers(v);
         }},
        {208, 208, T::Object, false,
         [](TClientVK &c, const JsonValue &v, int32_t, const TRequestInfo &, Bitmap *) {
             c.Parse_Silence(v);
         }},
        {209, 209, T::Object, false,
         [](TClientVK &c, const JsonValue &v, int32_t, const TRequestInfo &, Bitmap *) {
             c.Parse_SetSilence(v);
         }},
        {300, 300, T::Array, false,
         [](TClientVK &c, const JsonValue &v, int32_t, const TRequestInfo &, Bitmap *) {
             c.Parse_MessagesGetChat_Info(v);
         }},
        {301, 301, T::Array, false,
         [](TClientVK &c, const JsonValue &v, int32_t, const TRequestInfo &, Bitmap *) {
             c.Parse_UsersGet_Info(v);
         }},
        {302, 302, T::Array, false,
         [](TClientVK &c, const JsonValue &v, int32_t, const TRequestInfo &, Bitmap *) {
             c.Parse_GroupsGetById_Info(v);
         }},
        {400, 400, T::Object, false,
         [](TClientVK &c, const JsonValue &v, int32_t, const TRequestInfo &, Bitmap *) {
             c.Parse_LongPollServer(v, true);
             // Empty, the address or the key names no server: the answer tells nothing of one,
             // and is asked for again as one that could not be read.
             if (!TLongPoll::HasServer())
                 c.AnswerUnreadable = true;
         },
         kLongPollServer},
        {401, 401, T::Object, false,
         [](TClientVK &c, const JsonValue &v, int32_t, const TRequestInfo &req, Bitmap *) {
             c.Parse_MessagesGetLongPollHistory(v, req.Data1);
         },
         kLongPollHistory},
        {402, 402, T::Object, false,
         [](TClientVK &c, const JsonValue &v, int32_t, const TRequestInfo &req, Bitmap *) {
             c.Parse_MessagesGetHistory(v, req.Data1);
         },
         kItems},
        {403, 403, T::Array, false,
         [](TClientVK &c, const JsonValue &v, int32_t, const TRequestInfo &, Bitmap *) {
             c.Parse_UsersGet_Users(v);
         }},
        {404, 404, T::Object, false,
         [](TClientVK &c, const JsonValue &v, int32_t, const TRequestInfo &req, Bitmap *) {
             c.Parse_VideoGet_Message(v, req.Data1);
         },
         kItems},
        {405, 405, T::Object, false,
         [](TClientVK &c, const JsonValue &v, int32_t, const TRequestInfo &req, Bitmap *) {
             c.Parse_MessagesGetById(v, req.Data1);
         },
         kItems},
        {406, 406, T::Object, false,
         [](TClientVK &c, const JsonValue &v, int32_t, const TRequestInfo &req, Bitmap *) {
             c.Parse_MessagesGetHistory_Check(v, req.Data1);
         },
         kHistoryCheck},
        {411, 411, T::Array, false,
         [](TClientVK &c, const JsonValue &v, int32_t, const TRequestInfo &req, Bitmap *) {
             c.Parse_SearchDialogs(v, int32_t(uint32_t(req.Data2)));
         }},
        {500, 505, T::Array, false,
         [](TClientVK &c, const JsonValue &v, int32_t id, const TRequestInfo &, Bitmap *) {
             c.Parse_UsersGet_Names(v, id);
         }},
        {600, 600, T::Object, false,
         [](TClientVK &c, const JsonValue &v, int32_t, const TRequestInfo &, Bitmap *) {
             c.Parse_AppsGet(v);
         }},
        {700, 700, T::Object, false,
         [](TClientVK &c, const JsonValue &v, int32_t, const TRequestInfo &req, Bitmap *) {
             c.Parse_PhotosGetUploadServer(v, req.Data1, req.Data2);
         },
         kUploadServer},
        {701, 701, T::Array, false,
         [](TClientVK &c, const JsonValue &v, int32_t, const TRequestInfo &req, Bitmap *) {
             c.Parse_PhotosSave(v, req.Data1, req.Data2);
         }},
        {800, 800, T::Object, false,
         [](TClientVK &c, const JsonValue &v, int32_t, const TRequestInfo &req, Bitmap *) {
             c.Parse_VideoGet_Attach(v, req.Data1, req.Data2);
         },
         kItems},
        {801, 801, T::Object, false,
         [](TClientVK &c, const JsonValue &v, int32_t, const TRequestInfo &req, Bitmap *) {
             c.Parse_VideoSave(v, req.Data1, req.Data2);
         },
         kVideoSave},
        {900, 900, T::Object, false,
         [](TClientVK &c, const JsonValue &v, int32_t, const TRequestInfo &req, Bitmap *) {
             c.Parse_AudioGetUploadServer(v, req.Data1, req.Data2);
         },
         kUploadServer},
        {901, 901, T::Object, false,
         [](TClientVK &c, const JsonValue &v, int32_t, const TRequestInfo &req, Bitmap *) {
             c.Parse_AudioSave(v, req.Data1, req.Data2);
         }},
        {1000, 1000, T::Object, false,
         [](TClientVK &c, const JsonValue &v, int32_t, const TRequestInfo &req, Bitmap *) {
             c.Parse_DocsGetUploadServer(v, req.Data1, req.Data2);
         },
         kUploadServer},
        {1001, 1001, T::Array, false,
         [](TClientVK &c, const JsonValue &v, int32_t, const TRequestInfo &req, Bitmap *) {
             c.Parse_DocsSave(v, req.Data1, req.Data2);
         }},
        {1200, 1200, T::Number, false,
         [](TClientVK &c, const JsonValue &v, int32_t, const TRequestInfo &, Bitmap *) {
             c.Parse_ValidatePhone(v);
         }},
        {1300, 1300, T::Array, false,
         [](TClientVK &c, const JsonValue &v, int32_t, const TRequestInfo &, Bitmap *) {
             c.Parse_MessagesGetChat_Peers(v);
         }},
        {1301, 1301, T::Array, false,
         [](TClientVK &c, const JsonValue &v, int32_t, const TRequestInfo &, Bitmap *) {
             c.Parse_GroupsGetById_Peers(v);
         }},
        {1302, 1302, T::Array, false,
         [](TClientVK &c, const JsonValue &v, int32_t, const TRequestInfo &, Bitmap *) {
             c.Parse_UsersGet_Peers(v);
         }},
        {10000, 10000, T::Object, true, readUpload, kPhotoUpload},
        {10001, 10001, T::Object, true, readUpload, kVideoUpload},
        {10002, 10002, T::Object, true, readUpload, kAudioUpload},
        {10003, 10003, T::Object, true, readUpload, kDocUpload},
    };
    return rows;
}

bool TClientVK::Parse_Response(int32_t methodId, const QByteArray &body, int32_t &errorCode,
                               QString &errorMsg, QString &redirectUri, const TRequestInfo &req,
                               Bitmap *preview)
{
    errorCode = 0;
    errorMsg.clear();
    redirectUri.clear();
    AnswerStored = true;
    AnswerUnreadable = false;
    const std::optional<JsonValue> root = ParseJson(body);
    if (!root || !root->isObject() || root->size() == 0)
        return false;

    if (const JsonValue *error = root->find(u"error")) {
        errorCode = kApiErrorUnreadable;
        if (error->isObject()) {
            // A code that is no positive number names no error either: read as 0, the answer
            // would count as one that went through and was taken.
            if (const JsonValue *code = TextMember(*error, u"error_code");
                code && wholeNumber32(code->trimmedText()) > 0)
                errorCode = wholeNumber32(code->trimmedText());
            errorMsg = TrimmedMember(*error, u"error_msg");
            if (errorCode == 17)
                redirectUri = TrimmedMember(*error, u"redirect_uri");
        }
        return true;
    }

    // An answer that holds neither an error nor what its method answers with, or lacks what its
    // reader can store nothing without, tells nothing of the call: it is refused like one that is
    // no JSON, and what waits for the call asks again a few times, then ends as with an answer
    // that brought nothing.
    const TAnswerReader *reader = FindReader(methodId);
    const JsonValue *response = root->find(u"response");
    if (reader && reader->WholeAnswer) {
        if (response || !AnswerHasShape(*root, reader->Members))
            return false;
        RunReader(*reader, *root, methodId, req, preview);
        return !AnswerUnreadable;
    }
    if (!response)
        return false;
    if (!reader)
        return true;
    if (response->type() != reader->Shape || !AnswerHasShape(*response, reader->Members))
        return false;
    RunReader(*reader, *response, methodId, req, preview);
    return !AnswerUnreadable;
}

const TAnswerReader *TClientVK::FindReader(int32_t methodId) const
{
    for (const TAnswerReader &reader : Readers) {
        if (methodId >= reader.FirstId && methodId <= reader.LastId)
            return &reader;
    }
    return nullptr;
}

void TClientVK::RunReader(const TAnswerReader &reader, const JsonValue &value, int32_t methodId,
                          const TRequestInfo &req, Bitmap *preview)
{
    // A reader that throws has kept nothing: its transaction was rolled back on the way out.
    // The answer counts as one the store refused, and is asked for again.
    try {
        reader.Read(*this, value, methodId, req, preview);
    } catch (const std::exception &e) {
        AnswerStored = false;
        WriteErrorLog(QStringLiteral("Reading the answer of ") + MethodNameById(methodId) +
                      QStringLiteral(" failed: ") + QString::fromLocal8Bit(e.what()));
    } catch (...) {
        AnswerStored = false;
        WriteErrorLog(QStringLiteral("Reading the answer of ") + MethodNameById(methodId) +
                      QStringLiteral(" failed"));
    }
    if (!AnswerStored)
        WriteErrorLog(QStringLiteral("The answer of ") + MethodNameById(methodId) +
                      QStringLiteral(" was not stored"));
    // What a rolled-back answer hid is not stored: its next copy tells again.
    if (BaseSQL) {
        const std::map<int64_t, int64_t> hidden = BaseSQL->TakeHiddenCopies();
        if (AnswerStored && Exchanger && !hidden.empty())
            Exchanger->CheckWhereCopiesWereHidden(hidden);
    }
}

bool TClientVK::AnswerKept(AnswerTransaction &transaction)
{
    if (transaction.Commit())
        return true;
    AnswerStored = false;
    return false;
}

void TClientVK::StoreSession(const QString &token, int64_t userId, int32_t expiresIn)
{
    VeltoOpts->SetAccessToken(token);
    VeltoOpts->SetUserId(userId);
    VeltoOpts->SetTokenTime(UnixNow());
    VeltoOpts->SetScope(kSessionScope);
    VeltoOpts->SetExpiresIn(expiresIn);
}

void TClientVK::Parse_Token(const QByteArray &body, TDirectAuth &auth)
{
    auth = TDirectAuth();
    const std::optional<JsonValue> root = ParseJson(body);
    if (!root || !root->isObject() || root->size() == 0)
        return;

    if (const JsonValue *error = root->find(u"error")) {
        if (error->isString())
            auth.Result = OAuthErrorCode(error->trimmedText());
        auth.ErrorDescription = TrimmedMember(*root, u"error_description");
        if (auth.Result == 3) {
            auth.Validation = 4;
            if (const JsonValue *uri = TextMember(*root, u"redirect_uri")) {
                auth.RedirectUri = uri->trimmedText();
                auth.Validation = 1;
            }
            const QString type = TrimmedMember(*root, u"validation_type");
            const bool sms = type.compare(QLatin1StringView("2fa_sms"), Qt::CaseInsensitive) == 0;
            const bool app = type.compare(QLatin1StringView("2fa_app"), Qt::CaseInsensitive) == 0;
            if (sms || app) {
                auth.Validation = sms ? 2 : 3;
                auth.ValidationSid = TrimmedMember(*root, u"validation_sid");
                auth.PhoneMask = TrimmedMember(*root, u"phone_mask");
            }
        } else if (auth.Result == 4) {
            if (const JsonValue *img = TextMember(*root, u"captcha_img")) {
                auth.CaptchaImg = img->trimmedText();
                auth.CaptchaSid = TrimmedMember(*root, u"captcha_sid");
            }
        }
        return;
    }

    const QString token = TrimmedMember(*root, u"access_token");
    const int64_t userId = WholeNumber(TrimmedMember(*root, u"user_id"));
    if (token.isEmpty() || userId <= 0 || !VeltoOpts)
        return;
    auth.Result = 0;
    StoreSession(token, userId, wholeNumber32(TrimmedMember(*root, u"expires_in")));
}

bool TClientVK::Parse_Redirect(const QString &url, QString &errorText)
{
    const QString token = GetUrlParam(url, QStringLiteral("access_token"));
    if (token.isEmpty()) {
        errorText = GetUrlParam(url, QStringLiteral("error_description"));
        return false;
    }
    // A token without its account is of no use: the stored session stays as it was.
    const int64_t userId = WholeNumber(GetUrlParam(url, QStringLiteral("user_id")));
    if (userId <= 0 || !VeltoOpts)
        return false;
    StoreSession(token, userId, wholeNumber32(GetUrlParam(url, QStringLiteral("expires_in"))));
    return true;
}
