#include "client/client_vk.h"

#include "client/answer_reading.h"
#include "client/auth_vk.h"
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

// What each reader needs of its answer. Members the service may leave out, and those a reader
// only uses when they are there, are optional; a member that is there has its type checked all
// the same.
using K = TMemberType;
constexpr bool kNeeded = true;
constexpr bool kMayLack = false;

// The account answer is read part by part: a part that is missing or of another kind leaves its
// state as it was.
constexpr TAnswerMember kAccInfo[] = {
    {u"ac", K::Array, kMayLack},  {u"gm", K::Text, kMayLack},   {u"rc", K::Object, kMayLack},
    {u"lp", K::Object, kMayLack}, {u"st", K::Object, kMayLack}, {u"ps", K::Object, kMayLack},
};
constexpr TAnswerMember kDlgsMore[] = {
    {u"users", K::Array, kMayLack},
    {u"users[]", K::Object},
    {u"users[].id", K::Number, kNeeded},
    {u"names", K::Array, kMayLack},
    {u"groups", K::Array, kMayLack},
    {u"dialogs", K::Object, kNeeded},
    {u"dialogs.items", K::Array, kNeeded},
    {u"dialogs.items[]", K::Object},
    {u"dialogs.items[].message", K::Object, kNeeded},
    {u"dialogs.items[].message.id", K::Number, kNeeded},
    {u"dialogs.items[].message.user_id", K::Number, kNeeded},
    {u"dialogs.items[].message.chat_id", K::Number, kMayLack},
};
constexpr TAnswerMember kOnlineInfo[] = {
    {u"count", K::Text, kMayLack},
    {u"items", K::Array, kMayLack},
};
// The send's answer names the message the service made; a copy that makes no message is fetched.
constexpr TAnswerMember kSendMsg[] = {
    {u"msg_id", K::Number, kNeeded},
    {u"message", K::Object, kMayLack},
};
constexpr TAnswerMember kDelDialog[] = {{u"count", K::Number, kNeeded}};
constexpr TAnswerMember kStickers[] = {
    {u"recent", K::Object, kMayLack},
    {u"stickers", K::Object, kMayLack},
};
constexpr TAnswerMember kLongPollServer[] = {
    {u"key", K::Text, kMayLack},
    {u"server", K::Text, kMayLack},
    {u"ts", K::Text, kMayLack},
    {u"pts", K::Text, kMayLack},
};
// A catch-up moves the stored position past everything it holds.
constexpr TAnswerMember kLongPollHistory[] = {
    {u"history", K::Array, kNeeded},
    {u"history[]", K::Array},
    {u"messages", K::Object, kNeeded},
    {u"messages.items", K::Array, kNeeded},
    {u"messages.items[]", K::Object},
    {u"messages.items[].id", K::Number, kNeeded},
    {u"messages.items[].user_id", K::Number, kNeeded},
    {u"messages.items[].chat_id", K::Number, kMayLack},
    {u"profiles", K::Array, kMayLack},
    {u"profiles[]", K::Object},
    {u"profiles[].id", K::Number, kNeeded},
    {u"chats", K::Array, kMayLack},
    {u"chats[]", K::Object},
    {u"chats[].id", K::Number, kNeeded},
    {u"new_pts", K::Number, kNeeded},
    {u"more", K::Number, kMayLack},
};
// A page of messages, each naming itself and its author.
constexpr TAnswerMember kMessagePage[] = {
    {u"count", K::Number, kMayLack},
    {u"items", K::Array, kNeeded},
    {u"items[]", K::Object},
    {u"items[].id", K::Number, kNeeded},
    {u"items[].user_id", K::Number, kNeeded},
    {u"items[].chat_id", K::Number, kMayLack},
};
// A history check drops the conversation on its count.
constexpr TAnswerMember kHistoryCheck[] = {
    {u"count", K::Number, kNeeded},
    {u"items", K::Array, kNeeded},
    {u"items[]", K::Object},
    {u"items[].id", K::Number, kNeeded},
    {u"items[].user_id", K::Number, kNeeded},
    {u"items[].chat_id", K::Number, kMayLack},
};
constexpr TAnswerMember kItems[] = {
    {u"items", K::Array, kNeeded},
    {u"items[]", K::Object},
};
constexpr TAnswerMember kSearch[] = {
    {u"[]", K::Object},
    {u"[].type", K::Text, kMayLack},
};
constexpr TAnswerMember kApps[] = {
    {u"items", K::Array, kNeeded},
    {u"items[]", K::Object},
    {u"items[].id", K::Number, kNeeded},
};
constexpr TAnswerMember kUploadServer[] = {{u"upload_url", K::Text, kNeeded}};
constexpr TAnswerMember kSavedList[] = {{u"[]", K::Object}};
constexpr TAnswerMember kVideoSave[] = {
    {u"upload_url", K::Text, kNeeded},
    {u"owner_id", K::Number, kNeeded},
    {u"video_id", K::Number, kNeeded},
    {u"access_key", K::Text, kMayLack},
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
    SendQueue->OnDeliveryStored = [this](int64_t localId, int64_t peerId, int64_t msgId) {
        if (OnMessageSent)
            OnMessageSent(this, localId, peerId, msgId);
    };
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
         },
         kAccInfo},
        {201, 201, T::Object, false,
         [](TClientVK &c, const JsonValue &v, int32_t, const TRequestInfo &, Bitmap *) {
             c.Parse_GetDlgsMore(v);
         },
         kDlgsMore},
        {202, 202, T::Object, false,
         [](TClientVK &c, const JsonValue &v, int32_t, const TRequestInfo &, Bitmap *) {
             c.Parse_GetOnlineInfo(v);
         },
         kOnlineInfo},
        {203, 203, T::Object, false,
         [](TClientVK &c, const JsonValue &v, int32_t, const TRequestInfo &req, Bitmap *) {
             c.Parse_SendMsg(v, req.Data1, req.Data2);
         },
         kSendMsg},
        {204, 204, T::Object, false,
         [](TClientVK &c, const JsonValue &v, int32_t, const TRequestInfo &req, Bitmap *) {
             c.Parse_DelDialog(v, req.Data1);
         },
         kDelDialog},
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
         },
         kStickers},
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
         },
         kLongPollServer},
        {401, 401, T::Object, false,
         [](TClientVK &c, const JsonValue &v, int32_t, const TRequestInfo &, Bitmap *) {
             c.Parse_MessagesGetLongPollHistory(v);
         },
         kLongPollHistory},
        {402, 402, T::Object, false,
         [](TClientVK &c, const JsonValue &v, int32_t, const TRequestInfo &req, Bitmap *) {
             c.Parse_MessagesGetHistory(v, req.Data1);
         },
         kMessagePage},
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
         kMessagePage},
        {406, 406, T::Object, false,
         [](TClientVK &c, const JsonValue &v, int32_t, const TRequestInfo &req, Bitmap *) {
             c.Parse_MessagesGetHistory_Check(v, req.Data1);
         },
         kHistoryCheck},
        {411, 411, T::Array, false,
         [](TClientVK &c, const JsonValue &v, int32_t, const TRequestInfo &req, Bitmap *) {
             c.Parse_SearchDialogs(v, int32_t(uint32_t(req.Data2)));
         },
         kSearch},
        {500, 505, T::Array, false,
         [](TClientVK &c, const JsonValue &v, int32_t id, const TRequestInfo &, Bitmap *) {
             c.Parse_UsersGet_Names(v, id);
         }},
        {600, 600, T::Object, false,
         [](TClientVK &c, const JsonValue &v, int32_t, const TRequestInfo &, Bitmap *) {
             c.Parse_AppsGet(v);
         },
         kApps},
        {700, 700, T::Object, false,
         [](TClientVK &c, const JsonValue &v, int32_t, const TRequestInfo &req, Bitmap *) {
             c.Parse_PhotosGetUploadServer(v, req.Data1, req.Data2);
         },
         kUploadServer},
        {701, 701, T::Array, false,
         [](TClientVK &c, const JsonValue &v, int32_t, const TRequestInfo &req, Bitmap *) {
             c.Parse_PhotosSave(v, req.Data1, req.Data2);
         },
         kSavedList},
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
         },
         kSavedList},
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
    const std::optional<JsonValue> root = ParseJson(body);
    if (!root || !root->isObject() || root->size() == 0)
        return false;

    if (const JsonValue *error = root->find(u"error")) {
        errorCode = 1000;
        if (error->isObject()) {
            if (const JsonValue *code = TextMember(*error, u"error_code"))
                errorCode = wholeNumber32(code->trimmedText());
            errorMsg = TrimmedMember(*error, u"error_msg");
            if (errorCode == 17)
                redirectUri = TrimmedMember(*error, u"redirect_uri");
        }
        return true;
    }

    // An answer that holds neither an error nor what its method answers with tells nothing of
    // the call: it is refused like one that is no JSON, so that what waits for the call fails or
    // asks again instead of waiting for good.
    // Members inside it are checked the same way: a reader that passed over what it cannot read
    // would store part of the answer, and a position would move past the rest.
    const TAnswerReader *reader = FindReader(methodId);
    const JsonValue *response = root->find(u"response");
    if (reader && reader->WholeAnswer) {
        if (response || !AnswerHasShape(*root, reader->Members))
            return false;
        RunReader(*reader, *root, methodId, req, preview);
        return true;
    }
    if (!response)
        return false;
    if (!reader)
        return true;
    if (response->type() != reader->Shape || !AnswerHasShape(*response, reader->Members))
        return false;
    RunReader(*reader, *response, methodId, req, preview);
    return true;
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
