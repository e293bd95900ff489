#pragma once

#include "client/answer_shape.h"
#include "client/sticker_records.h"
#include "foundation/message_records.h"
#include "foundation/record_lists.h"
#include "foundation/service_records.h"
#include "foundation/text_utils.h"
#include "platform/json_tree.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

class AnswerTransaction;
class Bitmap;
class TAttachMan;
class TAuthVK;
class TClientVK;
class TMethodsVK;
class TSendQueue;

// The version the update service offers.
struct TVerInfo {
    uint16_t Major = 0;
    uint16_t Minor = 0;
    uint16_t Release = 0;
    bool Force = false;           // the update is mandatory
    bool SkipSignerCheck = false; // the installer's signer is not verified
    TFileVerInfo Installer;       // an installer already downloaded, as the request found it

    bool operator==(const TVerInfo &) const = default;
};

// What the password-grant answer said.
struct TDirectAuth {
    // 0 signed in; 1 invalid_client; 2 invalid_request; 3 need_validation; 4 need_captcha;
    // 5 any other failure.
    int32_t Result = 5;
    // With Result 3: 1 on the web page at RedirectUri; 2 a code sent by SMS; 3 a code from an
    // authenticator application; 4 no known way.
    int32_t Validation = 0;
    QString ErrorDescription;
    QString RedirectUri;
    QString PhoneMask;
    QString ValidationSid;
    QString CaptchaImg;
    QString CaptchaSid;

    bool operator==(const TDirectAuth &) const = default;
};

// The permission mask of a session signed in with the scope that the token request asks for.
inline constexpr int32_t kSessionScope = 930846;

// One row of the answer dispatch: which method ids a reader takes and what it is given.
struct TAnswerReader {
    int32_t FirstId = 0;
    int32_t LastId = 0;
    // The JSON type "response" must have for the reader to run.
    JsonValue::Type Shape = JsonValue::Type::Object;
    // Reads the whole answer object, which then carries neither "error" nor "response": upload
    // servers answer that way.
    bool WholeAnswer = false;
    void (*Read)(TClientVK &client, const JsonValue &value, int32_t methodId,
                 const TRequestInfo &req, Bitmap *preview) = nullptr;
    // The members the reader needs inside that value, checked before it runs.
    TAnswerShape Members = {};
};

// One community as an answer gives it; stored as the user row of its negative id.
struct TGroupVK {
    int64_t Id = 0;
    QString Name;
    QString Photo;

    bool operator==(const TGroupVK &) const = default;
};

// Sees each user of a list in answer order, with the id of who invited the user to a chat.
using TChatMemberFn = std::function<void(const TUserVK &user, int64_t invitedBy)>;

// Where the answer parser reports presence and mute state: the exchanger's caches.
class TClientCaches
{
public:
    virtual ~TClientCaches() = default;
    virtual void SetOnline(int64_t userId, const TOnlineInfo &online) = 0;
    virtual void ClearSilence() = 0;
    // disabledUntil: Unix seconds, -1 for ever, 0 removes the entry.
    virtual void SetSilence(int64_t peerId, int64_t disabledUntil, bool sound) = 0;
};

// Applies the "history" part of a long-poll catch-up answer: the long poll's job.
class TLongPollHistory
{
public:
    virtual ~TLongPollHistory() = default;
    // Applies the history of a part asked for from position from inside the caller's
    // transaction; false when the store failed.
    virtual bool ParseHistory(const JsonValue &history, int64_t from) = 0;
    // Whether the caller's transaction kept what ParseHistory applied.
    virtual void HistoryStored(bool stored) = 0;
    // The catch-up stored every change up to newPts; with more, the service has more past it.
    // True when the next part was asked for.
    virtual bool CatchUpStored(int64_t newPts, bool more) = 0;
};

// Every event's first argument is the client that raises it.
template <class... TArgs> using TClientEvent = std::function<void(TClientVK *sender, TArgs...)>;

// The answer parser: turns the service's answers into rows of the store, entries of the caches,
// options and the account record, and raises one event per kind of answer. It owns the sign-in
// requests and the API calls. One instance, ClientVK; main thread only.
class TClientVK
{
public:
    // Answers are dispatched by `readers`: the program's rows unless others are given.
    explicit TClientVK(std::span<const TAnswerReader> readers = AnswerReaders());
    ~TClientVK();
    TClientVK(const TClientVK &) = delete;
    TClientVK &operator=(const TClientVK &) = delete;

    // The rows the program dispatches answers by.
    static std::span<const TAnswerReader> AnswerReaders();

    // Events, each raised only when assigned, after the store's transaction is committed.
    TClientEvent<bool> OnOnlineState;   // online
    TClientEvent<int64_t> OnAppInfo;    // application id
    TClientEvent<bool> OnValidatePhone; // failed
    TClientEvent<> OnAccInfo;
    TClientEvent<const TVerInfo &> OnVerInfo;
    TClientEvent<int64_t> OnDialogCleared; // peer id
    // A conversation's newest message was asked again and stored (peer id).
    TClientEvent<int64_t> OnDialogChecked;
    TClientEvent<> OnDlgsMore;
    TClientEvent<int64_t> OnHistory;                     // peer id
    TClientEvent<int64_t> OnPeerInfo;                    // peer id
    TClientEvent<bool, int32_t, const QString &> OnJoin; // failed, error code, error text
    TClientEvent<> OnLongPollHistory;
    TClientEvent<> OnLongPollServer;
    // Peer id, attachment id, the saved attachment and whether the receiver took it: a
    // receiver that keeps the record moves it out and sets taken. An attachment of no kind:
    // the save's answer held nothing.
    TClientEvent<int64_t, int64_t, TAttachmentVK &, bool &> OnAttachSaved;
    // Peer id, attachment id, upload address and the new video's identity (video.save only);
    // the details live only during the call.
    TClientEvent<int64_t, int64_t, const QString &, const TMediaDets *> OnUploadServer;
    TClientEvent<int64_t, int64_t, int64_t> OnMessageSent; // local id, peer id, message id
    TClientEvent<int64_t> OnVideoUpdated;                  // message id
    TClientEvent<> OnPeersInfo;
    TClientEvent<> OnNames;
    TClientEvent<int64_t> OnMessageFetched; // message id
    TClientEvent<> OnOnlineInfo;
    TClientEvent<> OnResetInfo;
    TClientEvent<const TSomeIdList &, int32_t> OnSearchResults; // found peers, search tag
    TClientEvent<> OnUsers;

    // Unset until the caches exist; presence and mute answers are then read but not kept.
    TClientCaches *Caches = nullptr;
    // Unset until the sticker manager exists; sticker answers are then not kept.
    TClientStickers *Stickers = nullptr;
    // Unset until the long poll exists; a catch-up answer's "history" is then skipped.
    TLongPollHistory *History = nullptr;
    // Unset until the exchanger exists; upload answers then find no attachment.
    TAttachMan *AttachMan = nullptr;
    std::unique_ptr<TAuthVK> Auth;
    std::unique_ptr<TMethodsVK> Methods;
    // Created last: creating it fails every message an earlier run left queued.
    std::unique_ptr<TSendQueue> SendQueue;

    // The answer of an API method or of an upload (methodId 10000..10003). False when it cannot
    // be read: the body is no JSON object or an empty one, or it holds no "error" and no
    // "response" of the shape the method's reader takes, with the members its row declares (an
    // upload server's answer: one that holds a "response", or lacks what its row declares), or
    // its reader found that it names nothing of what was asked; nothing is kept then. A service
    // error is reported in errorCode (kApiErrorUnreadable when it names no positive code),
    // errorMsg and, for code 17, redirectUri; nothing is read then either.
    bool Parse_Response(int32_t methodId, const QByteArray &body, int32_t &errorCode,
                        QString &errorMsg, QString &redirectUri, const TRequestInfo &req,
                        Bitmap *preview);
    // False after Parse_Response when the store refused what its reader wrote, or the reader
    // threw and kept nothing: the reader then raised no event, and the answer is to be asked
    // for again as one whose transfer failed.
    bool AnswerStored = true;
    // Set by a reader whose answer names nothing of what its request asked for (a fetch answered
    // with other messages): Parse_Response then reports the answer unreadable.
    bool AnswerUnreadable = false;

    // The token endpoint's answer; a session it grants is stored in the options.
    void Parse_Token(const QByteArray &body, TDirectAuth &auth);
    // The address a validation dialogue ended at. True when it carried a usable token and user
    // id, which are then stored; errorText takes the service's description when there was no
    // token.
    bool Parse_Redirect(const QString &url, QString &errorText);

    // Answer readers, by the method ids they take.
    void Parse_OnlineState(const JsonValue &response, int32_t methodId); // 101, 102
    void Parse_GetAccInfo(const JsonValue &response);                    // 200
    void Parse_GetDlgsMore(const JsonValue &response, int64_t startMessageId,
                           int64_t count); // 201
    void Parse_GetOnlineInfo(const JsonValue &response);                                 // 202
    void Parse_SendMsg(const JsonValue &response, int64_t localId, int64_t peerId);      // 203
    void Parse_DelDialog(const JsonValue &response, int64_t peerId);                     // 204
    void Parse_GetVerInfo(const JsonValue &response, const TFileVerInfo &installer);     // 205
    void Parse_Join(const JsonValue &response);                                          // 206
    void Parse_Stickers(const JsonValue &response);                                      // 207
    void Parse_Silence(const JsonValue &response);                                       // 208
    void Parse_SetSilence(const JsonValue &response);                                    // 209
    void Parse_MessagesGetChat_Info(const JsonValue &response);                          // 300
    void Parse_UsersGet_Info(const JsonValue &response);                                 // 301
    void Parse_GroupsGetById_Info(const JsonValue &response);                            // 302
    void Parse_LongPollServer(const JsonValue &response, bool notify);                   // 400
    void Parse_MessagesGetLongPollHistory(const JsonValue &response, int64_t from);      // 401
    void Parse_MessagesGetHistory(const JsonValue &response, int64_t peerId);            // 402
    void Parse_UsersGet_Users(const JsonValue &response);                           // 403
    void Parse_VideoGet_Message(const JsonValue &response, int64_t msgId);          // 404
    void Parse_MessagesGetById(const JsonValue &response, int64_t msgId);           // 405
    void Parse_MessagesGetHistory_Check(const JsonValue &response, int64_t peerId); // 406
    void Parse_SearchDialogs(const JsonValue &response, int32_t searchTag);         // 411
    void Parse_UsersGet_Names(const JsonValue &response, int32_t methodId);         // 500..505
    void Parse_AppsGet(const JsonValue &response);                                  // 600
    void Parse_PhotosGetUploadServer(const JsonValue &response, int64_t peerId,
                                     int64_t attachId);                                 // 700
    void Parse_PhotosSave(const JsonValue &response, int64_t peerId, int64_t attachId); // 701
    void Parse_VideoGet_Attach(const JsonValue &response, int64_t peerId,
                               int64_t attachId);                                      // 800
    void Parse_VideoSave(const JsonValue &response, int64_t peerId, int64_t attachId); // 801
    void Parse_AudioGetUploadServer(const JsonValue &response, int64_t peerId,
                                    int64_t attachId);                                 // 900
    void Parse_AudioSave(const JsonValue &response, int64_t peerId, int64_t attachId); // 901
    void Parse_DocsGetUploadServer(const JsonValue &response, int64_t peerId,
                                   int64_t attachId);                                 // 1000
    void Parse_DocsSave(const JsonValue &response, int64_t peerId, int64_t attachId); // 1001
    void Parse_ValidatePhone(const JsonValue &response);                              // 1200
    void Parse_MessagesGetChat_Peers(const JsonValue &response);                      // 1300
    void Parse_GroupsGetById_Peers(const JsonValue &response);                        // 1301
    void Parse_UsersGet_Peers(const JsonValue &response);                             // 1302
    // 10000..10003: the upload server's whole answer.
    void Parse_Upload(const JsonValue &answer, int64_t peerId, int64_t attachId, int32_t uploadType,
                      Bitmap *preview);

    // Message objects. A message without a user id (its own or its parent's) is neither read
    // further nor stored; with skipDeleted a deleted one is not stored either.
    void Parse_Message(const JsonValue &obj, TMessageVK &msg, bool skipDeleted,
                       const TMessageVK *parent);
    // A page {"count", "items"}; returns "count".
    int32_t Parse_Messages(const JsonValue &obj, bool skipDeleted);
    // A message object of its own that names no author, or a chat beyond the range of chat ids:
    // no answer makes it storable, so every reader drops it and a position may pass it.
    static bool NeverStorable(const JsonValue &message);
    // Whether the store holds every message of a page's items that names an id, leaving out
    // deleted ones with skipDeleted and those never storable: a position may pass a page only
    // then.
    bool EveryMessageStored(const JsonValue &items, bool skipDeleted) const;
    // A message that may carry its chat's fields; it becomes the conversation's latest.
    // The id of the message the object made and stored; 0 when it made none.
    int64_t Parse_DialogItem(const JsonValue &obj, bool merge);
    // The lowest message id of the conversations read, 0 when none.
    int64_t Parse_DialogItems(const JsonValue &obj);
    // A conversation the service no longer has: its queue, messages and chat row go, all or
    // nothing; AnswerStored is cleared when the store could not drop it.
    void DropDialog(int64_t peerId);

    // Peer objects, stored and handed to the caches; a user, chat or name without an id is
    // skipped. Chat modes: 0 a messages.getChat object, 1 the chat fields of a message, 2 a
    // chat of a long-poll history answer, 3 a chat found by a search.
    void Parse_User(const JsonValue &obj, TUserVK &user);
    void Parse_Users(const JsonValue &list, const TChatMemberFn &onMember = {});
    void Parse_Chat(const JsonValue &obj, TChatVK &chat, uint8_t mode, bool merge);
    void Parse_Chats(const JsonValue &list);
    void Parse_Group(const JsonValue &obj, TGroupVK &group);
    void Parse_Groups(const JsonValue &list);
    void Parse_Names(const JsonValue &list, int32_t methodId);
    void Parse_App(const JsonValue &obj);

    // One user's presence; skipped without an id.
    void Parse_OnlineItem(const JsonValue &obj);
    // The cache-rebuild request of the account answer.
    void Parse_ResetInfo(const JsonValue &obj);
    // One mute entry; false when it names no peer.
    bool Parse_SilenceItem(const JsonValue &obj);

    // A pack's sticker base address and sticker ids.
    static void Parse_PackStickers(const JsonValue &obj, TStickerPack &pack);

    // Attachment objects. A missing or mistyped value leaves its field zero or empty.
    // One element of a message's "attachments", appended to msg with its flag bit.
    static void Parse_Attachments(const JsonValue &obj, TMessageVK &msg);
    // Fill a zeroed record from a media object.
    static void Parse_Photo(const JsonValue &obj, TAttachPhoto &photo);
    static void Parse_Video(const JsonValue &obj, TAttachVideo &video);
    static void Parse_Audio(const JsonValue &obj, TAttachAudio &audio);
    static void Parse_Doc(const JsonValue &obj, TAttachDoc &doc);
    // The first size whose letter gives index (s 1, m 2, x 3, y 4, z 5, w 6); true when it has
    // an address.
    static bool FindPhotoSize(const JsonValue &sizes, uint8_t index, QString &url, int32_t &width,
                              int32_t &height);
    static void Parse_PhotoSizes(const JsonValue &sizes, TAttachPhoto &photo);
    static void Parse_DocSizes(const JsonValue &sizes, TAttachDoc &doc);
    // The text shown for a wall post that has none of its own.
    static QString WallPostText(const JsonValue &post);

private:
    // Commits the transaction of the answer being read; false, with AnswerStored cleared, when
    // the store refused it.
    bool AnswerKept(AnswerTransaction &transaction);
    const TAnswerReader *FindReader(int32_t methodId) const;
    void RunReader(const TAnswerReader &reader, const JsonValue &value, int32_t methodId,
                   const TRequestInfo &req, Bitmap *preview);
    // Stores a granted session in the options.
    static void StoreSession(const QString &token, int64_t userId, int32_t expiresIn);

    std::span<const TAnswerReader> Readers;
};

extern TClientVK *ClientVK;
