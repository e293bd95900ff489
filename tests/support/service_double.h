#pragma once

#include "https_test_server.h"
#include "test_ca.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <QByteArray>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace torva::test
{

struct ServiceUser {
    int64_t Id = 0; // negative for a community
    std::string FirstName;
    std::string LastName; // empty for a community
    std::string Photo;
    int Sex = 0;
};

struct ServiceChat {
    int64_t Id = 0; // the chat id, not the peer id
    std::string Title;
    int64_t AdminId = 0;
    std::vector<int64_t> Members;
    std::string Photo;
};

struct ServiceMessage {
    int64_t Id = 0;
    int64_t PeerId = 0; // user, community or 2000000000 + chat id
    int64_t FromId = 0; // the author
    int64_t Date = 0;
    bool Out = false;
    bool Unread = true;
    std::string Body;
    // A JSON array of attachment objects as the service writes them, or empty.
    std::string AttachmentsJson;
    int64_t RandomId = 0;
    int64_t Pts = 0; // the account's event position after this message arrived
    // A chat's service message: "chat_title_update", "chat_photo_remove"...; empty for others.
    std::string Action{};
    std::string ActionText{};
    int64_t ActionMid = 0;
    bool Important = false;
    // Deleted: left out of its conversation's history, and marked so where it is asked by id.
    bool Deleted = false;
};

// A sticker pack of the account, listed in the order added.
struct ServiceStickerPack {
    int32_t Id = 0;
    std::string Title;
    std::vector<int32_t> Stickers;
};

// A request as the double understood it.
struct ServiceCall {
    std::string Endpoint; // "token", "method", "longpoll", "upload", "picture", "page"
    std::string Method;   // method name, upload kind or picture path
    std::vector<std::pair<std::string, std::string>> Params;

    std::string Param(const std::string &name) const;
    bool Has(const std::string &name) const;
};

// One file part of an upload body.
struct ServiceUpload {
    std::string Kind; // the path's last part: "photo", "doc"
    std::string FieldName;
    std::string FileName;
    std::string ContentType;
    std::string Data;
};

// What the double does instead of answering normally.
struct ServiceFault {
    enum Kind {
        ServiceError,
        HttpStatus,
        DropConnection,
        Stall,
        InvalidJson,
        Late,
        LostAnswer,
        OtherBody,
        EditedBody,
        None
    };
    Kind What = ServiceError;
    int Code = 0;            // the service's error code, or the HTTP status
    std::string RedirectUri; // error 17
    std::chrono::milliseconds StallFor{0};
    std::string Body; // OtherBody
    // EditedBody: the request is carried out as usual, and its answer comes back edited by this.
    std::function<std::string(const std::string &)> Edit;

    static ServiceFault Error(int code, std::string redirectUri = {})
    {
        ServiceFault fault = Of(ServiceError, code);
        fault.RedirectUri = std::move(redirectUri);
        return fault;
    }
    static ServiceFault Status(int status) { return Of(HttpStatus, status); }
    static ServiceFault Drop() { return Of(DropConnection); }
    static ServiceFault Stalled(std::chrono::milliseconds time)
    {
        ServiceFault fault = Of(Stall);
        fault.StallFor = time;
        return fault;
    }
    static ServiceFault BadJson() { return Of(InvalidJson); }
    // The answer as it stands when the request arrives, sent only after ReleaseLate.
    static ServiceFault Delayed() { return Of(Late); }
    // The request is carried out as usual, and the connection is cut before its answer arrives.
    static ServiceFault AnswerLost() { return Of(LostAnswer); }
    // The request is not carried out, and this body comes back as the answer.
    static ServiceFault Answer(std::string body)
    {
        ServiceFault fault = Of(OtherBody);
        fault.Body = std::move(body);
        return fault;
    }
    static ServiceFault Edited(std::function<std::string(const std::string &)> edit)
    {
        ServiceFault fault = Of(EditedBody);
        fault.Edit = std::move(edit);
        return fault;
    }
    static ServiceFault Of(Kind what, int code = 0)
    {
        ServiceFault fault;
        fault.What = what;
        fault.Code = code;
        return fault;
    }
};

// The messaging service in miniature: one HTTPS server on 127.0.0.1 holding one account with its
// users, chats, conversations and messages, answering the token endpoint, the method endpoint
// (the service's own procedures included), the long poll, the upload servers and picture
// downloads the way the service does, as far as the client reads the answers. Every host name
// reaches it through ConnectTo, and its certificate chains to a root of its own (RootsBlock).
// Everything it receives is recorded, and faults can be queued per method or endpoint.
//
// All members may be called from the test thread while the server runs.
class ServiceDouble
{
public:
    static constexpr int64_t kChatBase = 2000000000;
    static constexpr char kLongPollPath[] = "/im7";
    using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

    ServiceDouble();
    ~ServiceDouble();
    ServiceDouble(const ServiceDouble &) = delete;
    ServiceDouble &operator=(const ServiceDouble &) = delete;

    bool Start();
    // The service out of reach: held polls and stalls end, and every connection is refused until
    // Resume serves again at the same address.
    void Refuse();
    bool Resume();
    QString ConnectTo() const;
    // The trusted-roots block that makes a transport accept the double's certificate.
    QByteArray RootsBlock() const;

    // ---- the account ----

    // The signed-in user; sign-in takes login and password and grants token.
    void SetAccount(const ServiceUser &self, const std::string &login, const std::string &password,
                    const std::string &token);
    const std::string &Token() const { return token_; }
    int64_t SelfId() const { return self_.Id; }
    // The next token request must carry this code (two-factor, by SMS).
    void RequireTwoFactor(const std::string &code);
    // The next token request must answer the captcha.
    void RequireCaptcha(const std::string &sid, const std::string &key);
    // The next token request is sent to the security check of the mobile site, where the digits
    // between the phone number's known parts (+7 912 ... 42) grant the token.
    void RequireSecurityCheck(const std::string &digits);
    // Calls with the old token fail with error 5 from now on.
    void RevokeToken();

    void AddUser(const ServiceUser &user);
    // The account's notifications of the peer are off until then (Unix seconds, -1 for ever).
    void MutePeer(int64_t peerId, int64_t disabledUntil, bool sound);
    void AddChat(const ServiceChat &chat);
    // A message stored without an event, as history that was there before the client came;
    // returns its id.
    int64_t AddMessage(ServiceMessage message);
    // A message that arrives now: stored, and announced to the long poll as the service does
    // (new-message event with the author in its extra fields).
    int64_t DeliverMessage(ServiceMessage message);
    // Messages that arrive together: one long-poll answer announces them all.
    std::vector<int64_t> DeliverMessages(std::vector<ServiceMessage> messages);
    // The next send is answered with this guid instead of the one it carried.
    void AnswerNextSendWithGuid(int64_t guid);
    // The next send stores its message and is answered with its id alone, without the message.
    void AnswerNextSendWithoutMessage();

    // The conversations of the account are gone from the service, as when another account has
    // signed in; the users stay known.
    void ForgetConversations();
    // The messages of a conversation that are not deleted, oldest first.
    std::vector<ServiceMessage> MessagesOf(int64_t peerId) const;
    // Whether a user shows as online to execute.getOnlineInfo.
    void SetOnline(int64_t userId, bool online);
    // An application that apps.get knows.
    void AddApp(int64_t id, const std::string &title);
    // Whether the account has joined the program's community (execute.join joins it).
    void SetCommunityMember(bool member);
    bool CommunityMember() const;
    // The service asks the account's clients to empty their caches and read everything again:
    // from now on the account answer carries the request, under a version newer than any before.
    void RequestCacheReset();
    std::vector<int64_t> ChatMembers(int64_t chatId) const;
    // Unix seconds until which the peer is muted: 0 when not, -1 for ever.
    int64_t MutedUntil(int64_t peerId) const;
    // How many posts wall.post made on the account's wall.
    int64_t WallPosts() const;

    // A file served at /pics/<name>, as profile photos are; any bytes, pictures or not.
    void AddPicture(const std::string &name, const std::string &data);

    // ---- what the account's other devices and other people do (service_double_changes.cpp) ----
    //
    // Each change is told to the long poll as the service tells it, and to a catch-up from a
    // position before it; each moves the account's event position on by one.

    // The user reads the conversation's incoming messages up to upToId on another device (6).
    void ReadElsewhere(int64_t peerId, int64_t upToId);
    // The other party reads the account's messages there up to upToId (7).
    void ReadByPeer(int64_t peerId, int64_t upToId);
    // The user deletes a message on another device: told as the deleted flag set (2, flag 128),
    // or, asCodeZero, as the older deletion event (0).
    void DeleteElsewhere(int64_t id, bool asCodeZero = false);
    // A message deleted elsewhere comes back (3, flag 128).
    void RestoreElsewhere(int64_t id);
    // The user marks a message important or not (2 or 3, flag 8), or unread again (2, flag 1),
    // on another device.
    void MarkImportantElsewhere(int64_t id, bool important);
    void MarkUnreadElsewhere(int64_t id);
    // A chat's title changes: its service message arrives from the member who changed it, and the
    // chat's change is told (51).
    void RenameChat(int64_t chatId, const std::string &title, int64_t byUserId);
    // A user's name changes; no event tells it, users.get answers the new one.
    void RenameUser(int64_t userId, const std::string &firstName, const std::string &lastName);
    // The user mutes or unmutes a conversation on another device (114).
    void MuteElsewhere(int64_t peerId, int64_t disabledUntil, bool sound);
    // The service's own bound on the messages of one catch-up part, below what the client asks.
    void SetCatchUpLimit(int messages);

    // Every message the account has, deleted ones too, by id.
    std::vector<ServiceMessage> AllMessages() const;
    // Every conversation that has a message, deleted or not.
    std::vector<int64_t> Peers() const;
    ServiceChat Chat(int64_t chatId) const;
    ServiceUser User(int64_t userId) const;

    // ---- stickers (service_double_picker.cpp) ----

    // Packs and the recent stickers as the account's sticker list gives them. The pictures of a
    // sticker are served under StickerPictureName once added with AddPicture.
    void AddStickerPack(const ServiceStickerPack &pack);
    void SetRecentStickers(std::vector<int32_t> ids);
    static std::string StickerPictureName(int32_t stickerId, int size);

    // ---- updates (service_double_updates.cpp) ----

    // The version execute.getVerInfo offers from now on, with its flags "frc" and "svf"; the
    // program's own version until then.
    void OfferVersion(int major, int minor, int release, bool force = false,
                      bool skipSignerCheck = false);
    // The installer served at the program's update address (target "download").
    void SetInstaller(std::string bytes);

    // ---- the long poll ----

    // As the service does, every server handed out (messages.getLongPollServer, and the "lp" of
    // execute.getAccInfo) has a new key, and the earlier keys stop being valid: polls with them
    // answer "failed" 2. A poll is held for seconds when nothing happens, and answered at once
    // when something does.
    //
    // How long a poll is held when nothing happens (the client asks for 25 s): 5 s unless set.
    void SetLongPollHold(std::chrono::milliseconds hold);
    // How long messages.getLongPollServer takes to answer: 1.5 s unless set.
    void SetLongPollServerDelay(std::chrono::milliseconds delay);
    // The current key stops being valid: polls with it answer "failed" 2.
    void ExpireLongPollKey();
    // With keep, a server asked for again comes with the key still valid, as the service's may;
    // else every server comes with a new key.
    void KeepLongPollKey(bool keep);
    // The polls held now are answered, as they would be when their hold runs out.
    void ReleaseHeldPolls();
    std::string LongPollKey() const;
    int64_t LongPollTs() const;
    int64_t Pts() const;

    // ---- faults ----

    // target: a method name, or "token", "longpoll", "upload", "picture". Faults of one target
    // are used up in the order given, one request each, after `after` requests were answered
    // as usual.
    void InjectFault(const std::string &target, ServiceFault fault, int times = 1, int after = 0);
    // From now until EndLastingFault every request of target meets this fault, once the queued
    // ones are used up: a road whose answers stay a proxy's page for a while.
    void SetLastingFault(const std::string &target, ServiceFault fault);
    void EndLastingFault(const std::string &target);
    // Every fault queued or lasting is dropped: the service answers as usual from now on.
    void ClearFaults();
    // The faults still queued for target are dropped; true when there were any.
    bool WithdrawFaults(const std::string &target);
    // Sends the delayed answers, and from now on every delayed answer at once.
    void ReleaseLate();
    // Sends the delayed answers waiting now; those that come later wait for the next release.
    void ReleaseLateSoFar();
    // Delayed answers waiting to be sent.
    int LateAnswers() const;
    // ---- records ----

    std::vector<ServiceCall> Calls() const;
    std::vector<ServiceCall> CallsOf(const std::string &method) const;
    size_t CountOf(const std::string &method) const;
    std::vector<ServiceUpload> Uploads() const;
    // Long polls being held right now.
    int HeldPolls() const;
    // Requests received so far, long polls apart, and of them the delayed answers waiting for a
    // release; long polls answered; and polls whose answer is about to go out, all but those held
    // with nothing new to tell. A look cheap enough to take between any two events, to tell
    // whether an answer may still be on its way to the program.
    struct Traffic {
        size_t Calls = 0;
        size_t LateHeld = 0;
        size_t PollsAnswered = 0;
        size_t PollsComing = 0;
        // Requests taken in, long polls too, whose answer has not gone out yet.
        size_t Unanswered = 0;
        // A request given its turn is still being answered.
        bool Answering = false;
        // Answers held back whose hold has ended, on their way to wait for their turn.
        size_t Waking = 0;
    };
    Traffic Counts() const;

    // ---- answers in turn ----

    // From now on each request waits for its turn before the double reads its records and
    // answers, and so does each answer held back (a held poll, a late answer) once it is
    // released: the test decides the order of the answers, whatever the order the requests
    // arrived in. A request given its turn is answered, or held, before the next may be given.
    // Requests alike on the wire cannot be told apart, so they take their turn together and
    // meet the same fault: which of the client's callers meets it must not hang on which of its
    // threads was first.
    void AnswerInTurn();
    // The requests waiting for their turn, by name (their road, their parameters and whether
    // they were held), in the order of the names.
    std::vector<std::string> WaitingTurns() const;
    // Gives its turn to the requests of that name; false when none waits under it, or while the
    // turn given last is still being answered.
    bool GiveTurn(const std::string &name);

private:
    struct Reply {
        int Status = 200;
        std::string Body;
        std::string ContentType = "application/json; charset=utf-8";
        bool Drop = false;
    };

    // Ends every stall and held poll at once.
    void ReleaseAll();
    void Route();
    // The mobile site's security check, its form, the blank page and the captcha picture
    // (service_double_signin.cpp).
    void RouteSignIn();
    void RouteUpdates();
    std::string VerInfo() const;
    std::string StickerList() const;
    // The attachment object of a sent sticker; empty when no pack of the account holds it.
    std::string StickerAttachment(int64_t stickerId) const;
    std::string SecurityCheckPage(const std::string &warning) const;
    void Respond(const ServiceCall &call, const std::string &target, httplib::Response &res,
                 const std::function<Reply()> &answer);
    // Waits, when answers go in turn, until the request is given its turn; the name tells it
    // among the others waiting.
    void AwaitTurnLocked(std::unique_lock<std::mutex> &lock, const std::string &name);
    // The request that had the turn is answered, or held: the next may be given its turn.
    void EndTurnLocked();
    bool TakeFault(const std::string &target, ServiceFault &fault);
    void Record(ServiceCall call);

    Reply Token(const ServiceCall &call);
    Reply Method(const ServiceCall &call);
    Reply LongPoll(const ServiceCall &call);
    Reply Upload(const ServiceCall &call, const std::vector<ServiceUpload> &files);
    Reply Picture(const std::string &name);

    // Answers of the method endpoint; the mutex is held.
    std::string Answer(const ServiceCall &call, bool &known);
    std::string AccInfo();
    std::string MuteList() const;
    // A new server: the key before it is no longer valid.
    std::string LongPollServer();
    std::string DialogsPage(const ServiceCall &call) const;
    std::string History(const ServiceCall &call) const;
    std::string ById(const ServiceCall &call) const;
    std::string LongPollHistory(const ServiceCall &call) const;
    std::string UsersGet(const ServiceCall &call) const;
    std::string ChatsGet(const ServiceCall &call) const;
    std::string GroupsGet(const ServiceCall &call) const;
    std::string SendMessage(const ServiceCall &call, int &error);
    // The answer to a send that stored, or had stored, this message.
    std::string SendAnswer(const ServiceCall &call, const ServiceMessage &stored);
    static std::string ArrayOf(const std::string &ids,
                               const std::function<void(Writer &, int64_t)> &write);
    void WriteChat(Writer &w, const ServiceChat &chat, bool withMembers) const;
    std::string UploadServer(const std::string &kind) const;
    std::string SavePhoto(const ServiceCall &call, int &error);
    std::string SaveDoc(const ServiceCall &call, int &error);

    // The methods that change the account beyond sending, and the remaining look-ups
    // (service_double_actions.cpp); known is cleared for a method the double does not have.
    std::string Action(const ServiceCall &call, int &error, bool &known);
    std::string OnlineInfo(const ServiceCall &call) const;
    std::string DeleteDialog(const ServiceCall &call);
    std::string SetSilence(const ServiceCall &call);
    std::string DeleteMessages(const ServiceCall &call, int &error);
    std::string MarkAsRead(const ServiceCall &call, int &error);
    std::string RestoreMessage(const ServiceCall &call, int &error);
    std::string SearchDialogs(const ServiceCall &call) const;
    std::string ChangeChatMembers(const ServiceCall &call, int &error);
    std::string AppsGet(const ServiceCall &call) const;
    std::string VideoSave(const ServiceCall &call);
    std::string VideoGet(const ServiceCall &call) const;
    std::string AudioSave(const ServiceCall &call, int &error);
    std::string ValidatePhone(const ServiceCall &call, int &error) const;
    // Takes a message out of its conversation, or puts it back in order.
    void HideMessage(int64_t id);
    void ShowMessage(int64_t id);
    // The number n of an upload named "up<n>" that exists; 0 for any other name.
    size_t UploadNamed(const std::string &name) const;

    int64_t StoreMessage(ServiceMessage message);
    // An event of a message already stored: its position is the message's.
    void PushEventLocked(const std::string &updateJson);
    // An event of a change: it takes the next position.
    void PushChangeLocked(const std::string &updateJson);
    // The peer id of a stored message's conversation, or 0 when id is none.
    int64_t PeerOfLocked(int64_t id) const;
    // The conversation's messages of one direction are read up to upToId, and the event told.
    void ReadUpToLocked(int64_t peerId, int64_t upToId, bool outgoing);
    std::string EventOf(const ServiceMessage &message) const;

    TestCa ca_;
    TestCert cert_;
    std::unique_ptr<HttpsTestServer> server_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    int held_ = 0;
    // Each poll held: the ts it asked from, and the releases made before it came.
    std::multiset<std::pair<int64_t, int>> heldAt_;
    int releases_ = 0;
    int late_ = 0;
    // Each delayed answer waiting: the releases made before it came.
    std::multiset<int> lateAt_;
    int lateReleases_ = 0;
    bool lateReleased_ = false;
    // Answers in turn: those waiting, by name, with the serial each was given; the serials of
    // those whose turn it is, and the fault the first of them took, if one has.
    bool inTurn_ = false;
    std::multimap<std::string, uint64_t> waitingTurns_;
    uint64_t turnSerial_ = 0;
    std::set<uint64_t> turns_;
    std::optional<std::pair<bool, ServiceFault>> turnsFault_;

    ServiceUser self_;
    std::string login_;
    std::string password_;
    std::string token_;
    int tokenSerial_ = 0;
    std::string twoFactorCode_;
    std::string captchaSid_;
    std::string captchaKey_;
    std::string checkDigits_;

    std::map<int64_t, ServiceUser> users_;
    std::map<int64_t, ServiceChat> chats_;
    struct Mute {
        int64_t DisabledUntil = 0;
        bool Sound = false;
    };
    std::map<int64_t, Mute> mutes_;
    std::vector<ServiceMessage> messages_; // by id: id n at index n - 1
    std::map<int64_t, std::vector<int64_t>> byPeer_;
    std::map<std::string, std::string> pictures_;

    struct StoredUpload {
        ServiceUpload File;
        std::string Hash;
        int64_t Server = 0;
    };
    std::vector<StoredUpload> uploads_;
    int64_t nextPhotoId_ = 456239000;
    int64_t nextDocId_ = 437000000;
    int64_t nextSendGuid_ = 0;
    bool nextSendBare_ = false;

    std::set<int64_t> online_;
    std::map<int64_t, std::string> apps_;
    bool member_ = true;
    int64_t resetVersion_ = 0; // 0 while no reset was asked for
    struct Video {
        std::string Title;
        bool Uploaded = false;
    };
    std::map<int64_t, Video> videos_;
    int64_t nextVideoId_ = 456239500;
    int64_t nextAudioId_ = 456239800;
    int64_t lastPostId_ = 0;

    std::chrono::milliseconds hold_{5000};
    std::chrono::milliseconds serverDelay_{1500};
    std::string lpKey_;
    int keySerial_ = 0;
    bool keepKey_ = false;
    int64_t lpTs_ = 1000;
    int64_t pts_ = 5000;
    struct Event {
        int64_t Ts = 0;
        int64_t Pts = 0;
        std::string Update;
    };
    std::vector<Event> events_;
    int catchUpLimit_ = 200;

    std::vector<ServiceStickerPack> stickerPacks_;
    std::vector<int32_t> recentStickers_;

    std::string offer_;
    std::string installer_;

    std::map<std::string, std::deque<ServiceFault>> faults_;
    std::map<std::string, ServiceFault> lasting_;
    Traffic traffic_;
    size_t polls_ = 0; // long polls received
    std::vector<ServiceCall> calls_;
};

} // namespace torva::test
