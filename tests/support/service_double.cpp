/*
 * Plays the messaging service over HTTPS for tests, answering sign-in, methods, long polls,
 * uploads and pictures from users, chats and messages held in memory. A request is recorded, waits
 * for its turn if turns are on, meets a queued or lasting fault in Respond, and otherwise gets the
 * answer its endpoint builds. Server threads and the test share one state: mutex_ guards it and
 * changed_ wakes the threads that wait on it. Methods named Locked, StoreMessage and the builders
 * called from Method expect the mutex to be held. Two counters order what happens: lpTs_ for
 * long-poll events and pts_ for catching up.
 */
#include "service_double.h"

#include "service_json.h"
#include "shell/updater.h"

#include <httplib.h>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <QString>
#include <QUrl>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <utility>

namespace torva::test
{
using namespace service_json;

namespace
{

// Gives -1 for anything that is no hex digit, by which PercentDecode tells a real escape from a
// plain percent sign.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes form text: "+" becomes a space and "%41" becomes "A" (4 * 16 + 1 = 65). An incomplete or
// malformed escape such as "%4" or "%zz" is kept as it stands.
std::string PercentDecode(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
                   HexDigit(text[i + 2]) >= 0) {
            out += char(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Splits before decoding, so an encoded "&" or "=" stays inside its value. Order and repeated
// names are kept. "a=1&&b" gives a with "1" and b with an empty value; in "k=x=y" the first "="
// divides, leaving "x=y".
std::vector<std::pair<std::string, std::string>> ParseForm(const std::string &text)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string part = text.substr(start, end - start);
        if (!part.empty()) {
            const size_t eq = part.find('=');
            if (eq == std::string::npos)
                pairs.emplace_back(PercentDecode(part), std::string());
            else
                pairs.emplace_back(PercentDecode(part.substr(0, eq)),
                                   PercentDecode(part.substr(eq + 1)));
        }
        // Steps past the separator. After the last part end is the text's size, so start goes
        // beyond it and the loop ends.
        start = end + 1;
    }
    return pairs;
}

// Whether the service marks a message text as holding emoji: pictographs beyond the basic
// plane, and the older symbols and dingbats (U+2600 to U+27BF).
bool HasEmoji(const std::string &text)
{
    // Works on the UTF-8 bytes. A lead byte from 0xF0 starts a four-byte character, which lies
    // beyond the basic plane. U+2600 is E2 98 80 and U+27BF is E2 9E BF, so after E2 the second
    // byte decides. Continuation bytes stay below 0xC0 and can't pass for a lead.
    for (size_t i = 0; i < text.size(); ++i) {
        const auto lead = uint8_t(text[i]);
        if (lead >= 0xF0)
            return true;
        if (lead == 0xE2 && i + 1 < text.size()) {
            const auto next = uint8_t(text[i + 1]);
            if (next >= 0x98 && next <= 0x9E)
                return true;
        }
    }
    return false;
}

// The long poll writes message text as the web page shows it.
std::string HtmlText(const std::string &text)
{
    std::string out;
    // Going byte by byte is enough, since the replaced characters are ASCII and never occur inside
    // a longer UTF-8 character.
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\n':
            out += "<br>";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// The limit counts UTF-16 units, not bytes: 3 on a word of six Cyrillic letters leaves three
// letters, which are six bytes. Cutting the UTF-8 text itself could end in the middle of a letter.
// 0 or less means the whole text.
std::string Preview(const std::string &body, int64_t length)
{
    if (length <= 0)
        return body;
    const QString text = QString::fromStdString(body);
    return text.size() <= length ? body : text.left(length).toStdString();
}

std::string ErrorText(int code)
{
    switch (code) {
    case 3:
        return "Unknown method passed";
    case 5:
        return "User authorization failed: invalid access_token.";
    case 6:
        return "Too many requests per second";
    case 7:
        return "Permission to perform this action is denied";
    case 14:
        return "Captcha needed";
    case 17:
        return "Validation required: please open redirect_uri in browser";
    case 100:
        return "One of the parameters specified was missing or invalid";
    default:
        return "Internal server error";
    }
}

// Builds the error object that methods answer with. The captcha fields appear for code 14 alone
// and the redirect for code 17 alone; for other codes redirectUri is ignored.
std::string ServiceError(int code, const std::string &method, const std::string &redirectUri)
{
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    w.StartObject();
    w.Key("error");
    w.StartObject();
    w.Key("error_code");
    w.Int(code);
    w.Key("error_msg");
    String(w, ErrorText(code));
    w.Key("request_params");
    w.StartArray();
    w.StartObject();
    w.Key("key");
    w.String("method");
    w.Key("value");
    String(w, method);
    w.EndObject();
    w.EndArray();
    if (code == 14) {
        w.Key("captcha_sid");
        w.String("239746118537");
        w.Key("captcha_img");
        w.String("https://api.vk.com/captcha.php?sid=239746118537");
    }
    if (code == 17) {
        w.Key("redirect_uri");
        String(w, redirectUri);
    }
    w.EndObject();
    w.EndObject();
    return buffer.GetString();
}

// The response must already be valid JSON, since it is put in as it is.
std::string Wrap(const std::string &response)
{
    return "{\"response\":" + response + "}";
}

// What tells a request waiting for its turn from the others: its road and its parameters.
std::string TurnName(const ServiceCall &call)
{
    // Requests with the same endpoint, method and parameters share one name, so GiveTurn lets them
    // go together.
    std::string name = call.Endpoint + " " + call.Method;
    for (const auto &[key, value] : call.Params)
        name += " " + key + "=" + value;
    return name;
}

// The turn given to the request this thread of the server answers: each request is answered on
// one thread, from its arrival to its answer.
thread_local uint64_t givenTurn = 0;

} // namespace

// Gives the first value of that name. A missing parameter and an empty one both give an empty
// text; Has tells them apart.
std::string ServiceCall::Param(const std::string &name) const
{
    for (const auto &[key, value] : Params) {
        if (key == name)
            return value;
    }
    return {};
}

bool ServiceCall::Has(const std::string &name) const
{
    return std::any_of(Params.begin(), Params.end(),
                       [&](const auto &pair) { return pair.first == name; });
}

// One certificate serves the listed hosts, so requests to any of them can be led to this server.
// The wildcard covers the picture addresses in the answers, and the last name is taken from the
// updater's own download address.
ServiceDouble::ServiceDouble()
    : ca_(QStringLiteral("Service Double Root")),
      cert_(ca_.Issue(QStringLiteral("api.vk.com"),
                      {QStringLiteral("api.vk.com"), QStringLiteral("oauth.vk.com"),
                       QStringLiteral("m.vk.com"), QStringLiteral("lp.vk.com"),
                       QStringLiteral("pu.vk.com"), QStringLiteral("*.userapi.com"),
                       QUrl(UpdateDownloadUrl()).host()})),
      server_(std::make_unique<HttpsTestServer>(cert_))
{
    lpKey_ = "key0";
    Route();
}

ServiceDouble::~ServiceDouble()
{
    // Handlers may be waiting on changed_ and use this object's state, so they are let go before
    // the server is destroyed.
    ReleaseAll();
    server_.reset();
}

bool ServiceDouble::Start()
{
    return server_->Start();
}

// Leaves stopping_ set, so until Resume a wait on changed_ ends at once.
void ServiceDouble::Refuse()
{
    ReleaseAll();
    server_->Refuse();
}

bool ServiceDouble::Resume()
{
    {
        std::lock_guard lock(mutex_);
        // Cleared before the server takes requests again; otherwise long polls would be answered
        // immediately instead of being held.
        stopping_ = false;
    }
    return server_->Resume();
}

QString ServiceDouble::ConnectTo() const
{
    return server_->ConnectTo();
}

QByteArray ServiceDouble::RootsBlock() const
{
    return MakeRootsBlock({{ca_.CommonName(), ca_.CertPem()}});
}

// Each handler turns its request into a ServiceCall, records it and passes Respond a function that
// builds the real answer. The second argument of Respond is the name under which faults are set:
// the method's own name for method calls, a fixed word for the other endpoints here.
void ServiceDouble::Route()
{
    server_->Post("/token", [this](const httplib::Request &req, httplib::Response &res) {
        ServiceCall call{"token", "token", ParseForm(req.body)};
        Record(call);
        Respond(call, "token", res, [&] { return Token(call); });
    });
    server_->Post(R"(/method/([\w.]+))",
                  [this](const httplib::Request &req, httplib::Response &res) {
                      ServiceCall call{"method", req.matches[1].str(), ParseForm(req.body)};
                      Record(call);
                      Respond(call, call.Method, res, [&] { return Method(call); });
                  });
    server_->Get(kLongPollPath, [this](const httplib::Request &req, httplib::Response &res) {
        // A long poll carries its parameters in the address, not in a form body.
        ServiceCall call{"longpoll", "a_check", {}};
        for (const auto &[key, value] : req.params)
            call.Params.emplace_back(key, value);
        Record(call);
        Respond(call, "longpoll", res, [&] { return LongPoll(call); });
    });
    server_->Post(R"(/upload/(\w+))", [this](const httplib::Request &req, httplib::Response &res) {
        // The last part of the path, which UploadServer wrote into the address, tells the kind of
        // upload and takes the place of a method name.
        ServiceCall call{"upload", req.matches[1].str(), {}};
        for (const auto &[key, value] : req.params)
            call.Params.emplace_back(key, value);
        Record(call);
        // The server reads multipart bodies into their parts before the handler runs.
        std::vector<ServiceUpload> files;
        for (const auto &[field, part] : req.files)
            files.push_back(
                {call.Method, part.name, part.filename, part.content_type, part.content});
        Respond(call, "upload", res, [&] { return Upload(call, files); });
    });
    server_->Get(R"(/pics/(.+))", [this](const httplib::Request &req, httplib::Response &res) {
        // The path after "/pics/" is the key under which the picture was stored.
        ServiceCall call{"picture", req.matches[1].str(), {}};
        Record(call);
        Respond(call, "picture", res, [&] { return Picture(call.Method); });
    });
    RouteSignIn();
    RouteUpdates();
}

void ServiceDouble::Respond(const ServiceCall &call, const std::string &target,
                            httplib::Response &res, const std::function<Reply()> &answer)
{
    // The answer functions lock mutex_ themselves, so this method must not hold it when it calls
    // one. That is why the lock is taken in short blocks here.
    const std::string name = TurnName(call);
    {
        std::unique_lock lock(mutex_);
        // Raised before the wait for a turn, so a request that waits already counts as unanswered.
        ++traffic_.Unanswered;
        AwaitTurnLocked(lock, name);
    }
    ServiceFault fault;
    Reply reply;
    // A queued None is used up like any fault but leads to the normal answer; InjectFault uses it
    // to let requests pass first.
    if (!TakeFault(target, fault) || fault.What == ServiceFault::None) {
        reply = answer();
    } else {
        switch (fault.What) {
        // The error takes the form its endpoint uses: "failed" for a long poll, an OAuth-style
        // error for sign-in, and the error object for the rest.
        case ServiceFault::ServiceError:
            if (target == "longpoll")
                reply.Body = "{\"failed\":" + std::to_string(fault.Code) + "}";
            else if (target == "token")
                reply.Body = "{\"error\":\"invalid_request\",\"error_description\":\"" +
                             ErrorText(fault.Code) + "\"}";
            else
                reply.Body = ServiceError(fault.Code, target, fault.RedirectUri);
            break;
        case ServiceFault::HttpStatus:
            reply.Status = fault.Code;
            reply.Body = "<html><body>Bad gateway</body></html>";
            break;
        case ServiceFault::DropConnection:
            reply.Drop = true;
            break;
        // The answer is built after the wait, so it shows the state at that time. Late does the
        // reverse.
        case ServiceFault::Stall: {
            std::unique_lock lock(mutex_);
            changed_.wait_for(lock, fault.StallFor, [this] { return stopping_; });
            // answer() takes the same mutex, so keeping it here would block for ever.
            lock.unlock();
            reply = answer();
            break;
        }
        case ServiceFault::InvalidJson:
            reply.Body = "{\"response\":{\"items\":[1,2";
            break;
        // The request takes full effect, for example a message is stored, but the client sees its
        // connection cut and can't know that.
        case ServiceFault::LostAnswer:
            reply = answer();
            reply.Drop = true;
            break;
        case ServiceFault::OtherBody:
            reply.Body = fault.Body;
            break;
        case ServiceFault::EditedBody:
            reply = answer();
            reply.Body = fault.Edit(reply.Body);
            break;
        // The answer is built first and then held, so it tells the state from before the wait,
        // however much changes meanwhile.
        case ServiceFault::Late: {
            reply = answer();
            std::unique_lock lock(mutex_);
            ++late_;
            // The count at the start of the wait is remembered, so that ReleaseLateSoFar frees the
            // answers held by then and not the ones that come afterwards.
            const int releases = lateReleases_;
            const auto waiting = lateAt_.insert(releases);
            // The turn ends while the answer is held; otherwise no other request could get one.
            // The answer then waits for a second turn, under the same name with " late" added.
            EndTurnLocked();
            changed_.wait(lock,
                          [&] { return stopping_ || lateReleased_ || lateReleases_ != releases; });
            lateAt_.erase(waiting);
            --late_;
            AwaitTurnLocked(lock, name + " late");
            break;
        }
        case ServiceFault::None:
            break;
        }
    }
    {
        // The counters and the turn change under one lock, so a test that sees the turn over also
        // sees this request as answered.
        std::lock_guard lock(mutex_);
        if (target == "longpoll")
            ++traffic_.PollsAnswered;
        --traffic_.Unanswered;
        EndTurnLocked();
    }
    if (reply.Drop) {
        // Headers promise a body that never comes: the peer sees the connection cut.
        res.set_content_provider(4096, "application/json",
                                 [](size_t, size_t, httplib::DataSink &) { return false; });
        return;
    }
    res.status = reply.Status;
    res.set_content(reply.Body, reply.ContentType);
}

// Tells whether a fault was set for the target and gives it. Queued faults go first, one to a
// request; the lasting fault applies when the queue is empty.
bool ServiceDouble::TakeFault(const std::string &target, ServiceFault &fault)
{
    std::lock_guard lock(mutex_);
    const bool inTurns = givenTurn != 0 && turns_.count(givenTurn) != 0;
    // Requests that share a turn can't be told apart, so the first to get here decides for the
    // others as well. Otherwise thread timing would choose which of them meets the fault.
    if (inTurns && turnsFault_) {
        fault = turnsFault_->second;
        return turnsFault_->first;
    }
    bool taken = false;
    auto found = faults_.find(target);
    if (found != faults_.end() && !found->second.empty()) {
        fault = found->second.front();
        found->second.pop_front();
        taken = true;
    } else if (const auto lasting = lasting_.find(target); lasting != lasting_.end()) {
        fault = lasting->second;
        taken = true;
    }
    // Kept even when nothing was taken, so that a fault set in the meantime can't hit just some of
    // the requests in this turn.
    if (inTurns)
        turnsFault_.emplace(taken, fault);
    return taken;
}

// Called before the answer is chosen, so a request that meets a fault is recorded too. Polls have
// their own count, from which Counts works out how many are still to be answered.
void ServiceDouble::Record(ServiceCall call)
{
    std::lock_guard lock(mutex_);
    if (call.Endpoint == "longpoll")
        ++polls_;
    else
        ++traffic_.Calls;
    calls_.push_back(std::move(call));
}

// ---- the account ----

void ServiceDouble::SetAccount(const ServiceUser &self, const std::string &login,
                               const std::string &password, const std::string &token)
{
    std::lock_guard lock(mutex_);
    self_ = self;
    // The account is also an ordinary user, so lookups by id, such as users.get, find it.
    users_[self.Id] = self;
    login_ = login;
    password_ = password;
    token_ = token;
}

// The code is asked for until a sign-in presents it; Token then clears it, and later sign-ins need
// none. An empty code asks for nothing.
void ServiceDouble::RequireTwoFactor(const std::string &code)
{
    std::lock_guard lock(mutex_);
    twoFactorCode_ = code;
}

// Works like the two-factor code: a right answer clears it in Token.
void ServiceDouble::RequireCaptcha(const std::string &sid, const std::string &key)
{
    std::lock_guard lock(mutex_);
    captchaSid_ = sid;
    captchaKey_ = key;
}

void ServiceDouble::RevokeToken()
{
    std::lock_guard lock(mutex_);
    // Calls with the old token now get error 5, while a new sign-in receives the changed one. The
    // number keeps repeated results apart: "abc" becomes "revoked1abc", then
    // "revoked2revoked1abc".
    token_ = "revoked" + std::to_string(++tokenSerial_) + token_;
}

void ServiceDouble::MutePeer(int64_t peerId, int64_t disabledUntil, bool sound)
{
    std::lock_guard lock(mutex_);
    mutes_[peerId] = {disabledUntil, sound};
}

// Replaces a user with the same id. A group is kept here too, under its negative id, where
// GroupsGet and DialogsPage look for it.
void ServiceDouble::AddUser(const ServiceUser &user)
{
    std::lock_guard lock(mutex_);
    users_[user.Id] = user;
}

void ServiceDouble::AddChat(const ServiceChat &chat)
{
    std::lock_guard lock(mutex_);
    // The key is the chat's own id; messages name the chat by kChatBase plus that id.
    chats_[chat.Id] = chat;
}

// Needs mutex_ held and sends no event. The id is the position plus one, so messages_[id - 1]
// finds a message again.
int64_t ServiceDouble::StoreMessage(ServiceMessage message)
{
    message.Id = int64_t(messages_.size()) + 1;
    // Without a date, a message gets one second more than an imaginary message with an id one
    // lower, so dates rise with the ids: id 3 gives 1700000003.
    if (message.Date == 0)
        message.Date = 1700000000 + message.Id;
    // An outgoing message comes from the account, and an incoming one without an author from the
    // peer. That fits a private talk; for a chat the caller names the author.
    if (message.Out)
        message.FromId = self_.Id;
    else if (message.FromId == 0)
        message.FromId = message.PeerId;
    message.Pts = ++pts_;
    // Ids are appended in rising order. DialogsPage takes the last as the newest, and History
    // walks the list backwards.
    byPeer_[message.PeerId].push_back(message.Id);
    messages_.push_back(std::move(message));
    return messages_.back().Id;
}

int64_t ServiceDouble::AddMessage(ServiceMessage message)
{
    // The message raises pts_ but not lpTs_: a held poll is not woken, while a client that catches
    // up from an older pts gets it.
    std::lock_guard lock(mutex_);
    return StoreMessage(std::move(message));
}

int64_t ServiceDouble::DeliverMessage(ServiceMessage message)
{
    // Storing and announcing happen under one lock, so no request can see the message without its
    // event.
    std::lock_guard lock(mutex_);
    const int64_t id = StoreMessage(std::move(message));
    PushEventLocked(EventOf(messages_[size_t(id - 1)]));
    return id;
}

std::vector<int64_t> ServiceDouble::DeliverMessages(std::vector<ServiceMessage> messages)
{
    std::lock_guard lock(mutex_);
    std::vector<int64_t> ids;
    for (ServiceMessage &message : messages) {
        ids.push_back(StoreMessage(std::move(message)));
        const ServiceMessage &stored = messages_[size_t(ids.back() - 1)];
        // The events share one ts, raised once after the loop, so a single poll brings them
        // together: at ts 5, three messages give three events with ts 6. Each keeps the pts of its
        // own message.
        events_.push_back({lpTs_ + 1, stored.Pts, EventOf(stored)});
    }
    ++lpTs_;
    changed_.notify_all();
    return ids;
}

// Applies to one answer; SendAnswer then sets it back to 0, which stands for none.
void ServiceDouble::AnswerNextSendWithGuid(int64_t guid)
{
    std::lock_guard lock(mutex_);
    nextSendGuid_ = guid;
}

void ServiceDouble::AnswerNextSendWithoutMessage()
{
    std::lock_guard lock(mutex_);
    nextSendBare_ = true;
}

// Gives the event a new ts but the current pts, since the change it tells of has already raised
// pts_.
void ServiceDouble::PushEventLocked(const std::string &updateJson)
{
    events_.push_back({++lpTs_, pts_, updateJson});
    changed_.notify_all();
}

// For a change that stores no message and so has not raised pts_ yet. Without a position of its
// own, a client that had caught up to the previous pts would miss the event.
void ServiceDouble::PushChangeLocked(const std::string &updateJson)
{
    ++pts_;
    PushEventLocked(updateJson);
}

std::string ServiceDouble::EventOf(const ServiceMessage &message) const
{
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    w.StartArray();
    w.Int(4);
    w.Int64(message.Id);
    // Bit 1 marks unread and bit 2 outgoing, so an unread message that the account sent gives 3.
    w.Int((message.Unread ? 1 : 0) | (message.Out ? 2 : 0));
    w.Int64(message.PeerId);
    w.Int64(message.Date);
    const bool chat = message.PeerId > kChatBase;
    // A private talk gets the end iterator, so the one test below covers both it and a chat that
    // was never added; both are titled " ... ".
    const auto found = chat ? chats_.find(message.PeerId - kChatBase) : chats_.end();
    String(w, found != chats_.end() ? found->second.Title : std::string(" ... "));
    String(w, HtmlText(message.Body));
    w.StartObject();
    if (HasEmoji(message.Body)) {
        w.Key("emoji");
        w.String("1");
    }
    if (chat) {
        w.Key("from");
        String(w, std::to_string(message.FromId));
    }
    if (!message.AttachmentsJson.empty()) {
        // The event tells only that something is attached, under the type photo whatever it is.
        // The attachments themselves come with the whole message, as messages.getById gives it.
        w.Key("attach1_type");
        w.String("photo");
    }
    if (!message.Action.empty()) {
        w.Key("source_act");
        String(w, message.Action);
    }
    w.EndObject();
    w.Int64(message.RandomId);
    w.EndArray();
    return buffer.GetString();
}

// Returns copies in the order they were stored, so the test can read them without the lock. A peer
// without messages gives an empty list.
std::vector<ServiceMessage> ServiceDouble::MessagesOf(int64_t peerId) const
{
    std::lock_guard lock(mutex_);
    std::vector<ServiceMessage> result;
    const auto found = byPeer_.find(peerId);
    if (found != byPeer_.end()) {
        for (int64_t id : found->second)
            result.push_back(messages_[size_t(id - 1)]);
    }
    return result;
}

// ---- the long poll ----

void ServiceDouble::SetLongPollHold(std::chrono::milliseconds hold)
{
    // A poll already held keeps the time it started with.
    std::lock_guard lock(mutex_);
    hold_ = hold;
}

void ServiceDouble::SetLongPollServerDelay(std::chrono::milliseconds delay)
{
    std::lock_guard lock(mutex_);
    serverDelay_ = delay;
}

// The next poll with the old key is told to fetch a new one. A poll already held has passed the
// key check and goes on waiting.
void ServiceDouble::ExpireLongPollKey()
{
    std::lock_guard lock(mutex_);
    lpKey_ = "key" + std::to_string(++keySerial_);
}

// While set, asking for the long-poll server hands out the same key instead of making a new one.
void ServiceDouble::KeepLongPollKey(bool keep)
{
    std::lock_guard lock(mutex_);
    keepKey_ = keep;
}

void ServiceDouble::ReleaseHeldPolls()
{
    {
        std::lock_guard lock(mutex_);
        // A count instead of a flag: the polls held now see it differ from the value they
        // remembered, while later polls remember the new one and are held as usual.
        ++releases_;
    }
    changed_.notify_all();
}

std::string ServiceDouble::LongPollKey() const
{
    std::lock_guard lock(mutex_);
    return lpKey_;
}

int64_t ServiceDouble::LongPollTs() const
{
    std::lock_guard lock(mutex_);
    return lpTs_;
}

int64_t ServiceDouble::Pts() const
{
    std::lock_guard lock(mutex_);
    return pts_;
}

// ---- faults and records ----

void ServiceDouble::InjectFault(const std::string &target, ServiceFault fault, int times, int after)
{
    // The normal answers are queued first: after = 2 and times = 1 queue None, None, fault, so the
    // third request fails. A repeated call adds behind what is already queued.
    std::lock_guard lock(mutex_);
    for (int i = 0; i < after; ++i)
        faults_[target].push_back(ServiceFault::Of(ServiceFault::None));
    for (int i = 0; i < times; ++i)
        faults_[target].push_back(fault);
}

// Replaces an earlier lasting fault of the target and stays until EndLastingFault or ClearFaults.
void ServiceDouble::SetLastingFault(const std::string &target, ServiceFault fault)
{
    std::lock_guard lock(mutex_);
    lasting_.insert_or_assign(target, std::move(fault));
}

void ServiceDouble::EndLastingFault(const std::string &target)
{
    std::lock_guard lock(mutex_);
    lasting_.erase(target);
}

// Affects requests that have not yet taken a fault; one already stalled or held late goes on
// waiting.
void ServiceDouble::ClearFaults()
{
    std::lock_guard lock(mutex_);
    faults_.clear();
    lasting_.clear();
}

// Tells whether part of the queue was still unused, the normal answers set by "after" included. A
// lasting fault of the target stays in force.
bool ServiceDouble::WithdrawFaults(const std::string &target)
{
    std::lock_guard lock(mutex_);
    const auto found = faults_.find(target);
    if (found == faults_.end())
        return false;
    const bool queued = !found->second.empty();
    faults_.erase(found);
    return queued;
}

// Lets go the late answers held now and those still to come, as the flag is not cleared here.
void ServiceDouble::ReleaseLate()
{
    {
        std::lock_guard lock(mutex_);
        lateReleased_ = true;
    }
    changed_.notify_all();
}

// Lets go the late answers held now; later ones are held again.
void ServiceDouble::ReleaseLateSoFar()
{
    {
        std::lock_guard lock(mutex_);
        ++lateReleases_;
    }
    changed_.notify_all();
}

int ServiceDouble::LateAnswers() const
{
    std::lock_guard lock(mutex_);
    return late_;
}

void ServiceDouble::ForgetConversations()
{
    std::lock_guard lock(mutex_);
    // Only the lists by peer are emptied. The messages remain, so ids keep counting and
    // messages.getById still finds them.
    byPeer_.clear();
}

void ServiceDouble::ReleaseAll()
{
    {
        std::lock_guard lock(mutex_);
        // The flag is set under the lock so that a thread which has just tested it and is about to
        // sleep can't miss the wake-up.
        stopping_ = true;
    }
    changed_.notify_all();
    if (server_)
        server_->Release();
}

std::vector<ServiceCall> ServiceDouble::Calls() const
{
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<ServiceCall> ServiceDouble::CallsOf(const std::string &method) const
{
    std::lock_guard lock(mutex_);
    std::vector<ServiceCall> result;
    for (const ServiceCall &call : calls_) {
        if (call.Method == method)
            result.push_back(call);
    }
    return result;
}

size_t ServiceDouble::CountOf(const std::string &method) const
{
    // CallsOf takes the lock, so it must not be held here: the mutex can't be locked twice by one
    // thread.
    return CallsOf(method).size();
}

std::vector<ServiceUpload> ServiceDouble::Uploads() const
{
    std::lock_guard lock(mutex_);
    std::vector<ServiceUpload> result;
    for (const StoredUpload &upload : uploads_)
        result.push_back(upload.File);
    return result;
}

int ServiceDouble::HeldPolls() const
{
    std::lock_guard lock(mutex_);
    return held_;
}

// Lets a test tell whether the traffic has come to rest. It is taken under one lock, so the
// numbers belong to the same moment.
ServiceDouble::Traffic ServiceDouble::Counts() const
{
    std::lock_guard lock(mutex_);
    // A poll held with nothing new to tell stays quiet; every other poll received and not yet
    // answered is about to be.
    const auto quiet = std::count_if(heldAt_.begin(), heldAt_.end(), [&](const auto &held) {
        // Each held poll is listed with the ts it asked from and the release count it began with;
        // it is quiet while neither has been passed.
        return held.first >= lpTs_ && held.second == releases_;
    });
    Traffic traffic = traffic_;
    // With 5 polls received, 3 answered and 1 held quietly, 1 is still coming.
    traffic.PollsComing = polls_ - traffic_.PollsAnswered - size_t(quiet);
    traffic.LateHeld = size_t(lateAt_.count(lateReleases_));
    traffic.Answering = !turns_.empty();
    // Counts the waits whose condition is already met but whose threads have not run yet. Without
    // them a test could take the moment before they wake for rest.
    traffic.Waking =
        size_t(std::count_if(heldAt_.begin(), heldAt_.end(),
                             [&](const auto &held) {
                                 return stopping_ || lpTs_ > held.first || releases_ != held.second;
                             })) +
        size_t(std::count_if(lateAt_.begin(), lateAt_.end(), [&](int releases) {
            return stopping_ || lateReleased_ || lateReleases_ != releases;
        }));
    return traffic;
}

// ---- answers in turn ----

void ServiceDouble::AnswerInTurn()
{
    std::lock_guard lock(mutex_);
    // From now on a request waits in AwaitTurnLocked until GiveTurn names it; one already past
    // that point is not held back.
    inTurn_ = true;
}

std::vector<std::string> ServiceDouble::WaitingTurns() const
{
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto &[name, serial] : waitingTurns_)
        names.push_back(name);
    return names;
}

// Gives the turn to every request waiting under the name. It refuses while an earlier turn is
// unfinished or when none waits there, so the requests of one turn end theirs before another
// begins.
bool ServiceDouble::GiveTurn(const std::string &name)
{
    {
        std::lock_guard lock(mutex_);
        const auto [first, last] = waitingTurns_.equal_range(name);
        if (!turns_.empty() || first == last)
            return false;
        for (auto waiting = first; waiting != last; ++waiting)
            turns_.insert(waiting->second);
        // The new turn's first request chooses its fault afresh in TakeFault.
        turnsFault_.reset();
    }
    changed_.notify_all();
    return true;
}

// Needs the lock held; the wait lets go of it and takes it back. It returns at once when turns are
// off.
void ServiceDouble::AwaitTurnLocked(std::unique_lock<std::mutex> &lock, const std::string &name)
{
    // The server may use this thread for one request after another, so a number left from the last
    // one is cleared first.
    givenTurn = 0;
    if (!inTurn_)
        return;
    // The serial tells apart requests of the same name, so each can end its own turn.
    const uint64_t serial = ++turnSerial_;
    const auto waiting = waitingTurns_.emplace(name, serial);
    changed_.wait(lock, [&] { return stopping_ || turns_.count(serial) != 0; });
    waitingTurns_.erase(waiting);
    // If the wait ended because the server is stopping, this number is not in turns_, and
    // TakeFault treats the request as one without a turn.
    givenTurn = serial;
}

// Does nothing without a turn, so it may be called whether or not turns are on, and again after
// the turn has ended.
void ServiceDouble::EndTurnLocked()
{
    if (givenTurn != 0)
        turns_.erase(givenTurn);
    givenTurn = 0;
}

// ---- endpoints ----

ServiceDouble::Reply ServiceDouble::Token(const ServiceCall &call)
{
    std::lock_guard lock(mutex_);
    Reply reply;
    // The checks run from the password over the captcha and the security check to the two-factor
    // code, so a client learns of a later demand once the earlier ones are met.
    if (call.Param("grant_type") != "password" || call.Param("username") != login_ ||
        call.Param("password") != password_) {
        reply.Status = 401;
        reply.Body = "{\"error\":\"invalid_client\",\"error_description\":\"Username or password "
                     "is incorrect\"}";
        return reply;
    }
    if (!captchaSid_.empty() &&
        (call.Param("captcha_sid") != captchaSid_ || call.Param("captcha_key") != captchaKey_)) {
        reply.Status = 401;
        reply.Body = "{\"error\":\"need_captcha\",\"captcha_sid\":\"" + captchaSid_ +
                     "\",\"captcha_img\":\"https://api.vk.com/captcha.php?sid=" + captchaSid_ +
                     "\"}";
        return reply;
    }
    // Forgotten once solved: the sign-in that follows with the two-factor code need not carry the
    // captcha again.
    captchaSid_.clear();
    // While digits are set, even a right password is sent to the page in redirect_uri, and no
    // two-factor code is asked for.
    if (!checkDigits_.empty()) {
        reply.Status = 401;
        reply.Body = "{\"error\":\"need_validation\",\"error_description\":\"please open "
                     "redirect_uri in browser\",\"redirect_uri\":\"https://m.vk.com/"
                     "login?act=security_check&api_hash=4f2b1c\"}";
        return reply;
    }
    if (!twoFactorCode_.empty()) {
        // A missing code is answered with the demand for one, a wrong code with an error, so the
        // client can tell a first try from a failed one.
        if (call.Param("code").empty()) {
            reply.Status = 401;
            reply.Body = "{\"error\":\"need_validation\",\"error_description\":\"sms sent, use "
                         "code param\",\"validation_type\":\"2fa_sms\",\"validation_sid\":"
                         "\"2fa_" +
                         std::to_string(self_.Id) +
                         "\",\"phone_mask\":\"+7 *** *** ** 12\",\"redirect_uri\":"
                         "\"https://m.vk.com/login?act=authcheck&api_hash=1f2e3d\"}";
            return reply;
        }
        if (call.Param("code") != twoFactorCode_) {
            reply.Status = 401;
            reply.Body = "{\"error\":\"invalid_request\",\"error_description\":\"wrong code\"}";
            return reply;
        }
        // The code is used up by this sign-in.
        twoFactorCode_.clear();
    }
    reply.Body = "{\"access_token\":\"" + token_ +
                 "\",\"expires_in\":0,\"user_id\":" + std::to_string(self_.Id) + "}";
    return reply;
}

// Holds mutex_ while the answer is built, so the methods called from here read and change the
// state without locking.
ServiceDouble::Reply ServiceDouble::Method(const ServiceCall &call)
{
    std::unique_lock lock(mutex_);
    Reply reply;
    // The wait releases the mutex, so other requests go on meanwhile. It comes before the token
    // check, so a token revoked during the delay is refused.
    if (call.Method == "messages.getLongPollServer")
        changed_.wait_for(lock, serverDelay_, [this] { return stopping_; });
    // Phone validation is the one method accepted without the current token.
    if (call.Method != "auth.validatePhone" && call.Param("access_token") != token_) {
        reply.Body = ServiceError(5, call.Method, {});
        return reply;
    }
    bool known = true;
    int error = 0;
    std::string response;
    if (call.Method == "execute.sendMsg")
        response = SendMessage(call, error);
    else if (call.Method == "photos.saveMessagesPhoto")
        response = SavePhoto(call, error);
    else if (call.Method == "docs.save")
        response = SaveDoc(call, error);
    else
        response = Action(call, error, known);
    // Action is asked before Answer and clears known when the method is not its own. The flag is
    // set again so that Answer can report the same; a method neither knows gets error 3.
    if (!known) {
        known = true;
        response = Answer(call, known);
    }
    if (!known)
        error = 3;
    // A nonzero error takes the place of whatever response was built.
    reply.Body = error ? ServiceError(error, call.Method, {}) : Wrap(response);
    return reply;
}

std::string ServiceDouble::Answer(const ServiceCall &call, bool &known)
{
    const std::string &m = call.Method;
    if (m == "execute.getAccInfo")
        return AccInfo();
    if (m == "execute.getDlgsMore")
        return DialogsPage(call);
    if (m == "messages.getLongPollServer")
        return LongPollServer();
    if (m == "messages.getLongPollHistory")
        return LongPollHistory(call);
    if (m == "messages.getHistory")
        return History(call);
    if (m == "messages.getById")
        return ById(call);
    if (m == "users.get")
        return UsersGet(call);
    if (m == "messages.getChat")
        return ChatsGet(call);
    if (m == "groups.getById")
        return GroupsGet(call);
    if (m == "execute.getSilence")
        return MuteList();
    if (m == "execute.getStickers")
        return StickerList();
    if (m == "photos.getMessagesUploadServer")
        return UploadServer("photo");
    if (m == "docs.getWallUploadServer")
        return UploadServer("doc");
    if (m == "messages.setActivity")
        return "1";
    // Reached when no name matched; the branches above leave known as it was.
    known = false;
    return {};
}

std::string ServiceDouble::AccInfo()
{
    // The parts are built as finished JSON first and put into the object whole.
    const std::string stickers = StickerList();
    // Like a direct request for the server, this makes a new key unless keys are kept, so asking
    // for the account's data outdates the key given before.
    const std::string longPoll = LongPollServer();
    const std::string mutes = MuteList();
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    w.StartObject();
    w.Key("ac");
    w.StartArray();
    WriteUser(w, self_);
    w.EndArray();
    // The long-poll server is announced to an account that has joined the program's community.
    w.Key("gm");
    w.Int(member_ ? 1 : 0);
    w.Key("rc");
    w.StartObject();
    w.Key("reset_req");
    // Derived from the version: 0 means that no reset is asked for.
    w.Int(resetVersion_ > 0 ? 1 : 0);
    w.Key("reset_ver");
    w.Int64(resetVersion_);
    w.EndObject();
    w.Key("lp");
    w.RawValue(longPoll.c_str(), longPoll.size(), rapidjson::kObjectType);
    w.Key("st");
    w.RawValue(stickers.c_str(), stickers.size(), rapidjson::kObjectType);
    w.Key("ps");
    w.RawValue(mutes.c_str(), mutes.size(), rapidjson::kObjectType);
    w.EndObject();
    return buffer.GetString();
}

std::string ServiceDouble::MuteList() const
{
    std::string items;
    for (const auto &[peer, mute] : mutes_) {
        // The comma goes before each entry but the first.
        items += items.empty() ? "" : ",";
        items += "{\"peer_id\":" + std::to_string(peer) +
                 ",\"disabled_until\":" + std::to_string(mute.DisabledUntil) +
                 ",\"sound\":" + (mute.Sound ? "1" : "0") + "}";
    }
    return "{\"count\":" + std::to_string(mutes_.size()) + ",\"items\":[" + items + "]}";
}

std::string ServiceDouble::LongPollServer()
{
    // A new key replaces the old one, so a poll that starts with an earlier key is refused. The ts
    // and pts are the current ones, so polling starts from now.
    if (!keepKey_)
        lpKey_ = "key" + std::to_string(++keySerial_);
    return "{\"key\":\"" + lpKey_ + "\",\"server\":\"lp.vk.com" + std::string(kLongPollPath) +
           "\",\"ts\":" + std::to_string(lpTs_) + ",\"pts\":" + std::to_string(pts_) + "}";
}

namespace
{

// One message object; a chat's message carries the chat's fields when asked, as conversation
// pages and sent-message answers give them.
void WriteMessage(Writer &w, const ServiceMessage &m, const std::map<int64_t, ServiceChat> &chats,
                  int64_t previewLength, bool chatFields)
{
    // Peers above kChatBase are chats, and the rest of the number is the chat's id.
    const bool chat = m.PeerId > ServiceDouble::kChatBase;
    w.StartObject();
    w.Key("id");
    w.Int64(m.Id);
    w.Key("date");
    w.Int64(m.Date);
    w.Key("out");
    w.Int(m.Out ? 1 : 0);
    w.Key("user_id");
    // In a private talk this is the other side, even for a message the account sent; in a chat it
    // is the author.
    w.Int64(chat ? m.FromId : m.PeerId);
    w.Key("read_state");
    // The opposite of Unread: 1 means read.
    w.Int(m.Unread ? 0 : 1);
    if (m.Important) {
        w.Key("important");
        w.Int(1);
    }
    if (m.Deleted) {
        w.Key("deleted");
        w.Int(1);
    }
    if (chat) {
        const int64_t chatId = m.PeerId - ServiceDouble::kChatBase;
        w.Key("chat_id");
        w.Int64(chatId);
        const auto found = chats.find(chatId);
        // A chat that was never added gives its id but none of these fields.
        if (chatFields && found != chats.end()) {
            w.Key("title");
            String(w, found->second.Title);
            w.Key("admin_id");
            w.Int64(found->second.AdminId);
            w.Key("users_count");
            w.Int64(int64_t(found->second.Members.size()));
            w.Key("photo_100");
            String(w, found->second.Photo);
        }
    } else {
        w.Key("title");
        w.String(" ... ");
    }
    w.Key("body");
    String(w, Preview(m.Body, previewLength));
    // Looks at the whole text, so the mark is set even where the preview cuts the emoji off.
    if (HasEmoji(m.Body)) {
        w.Key("emoji");
        w.Int(1);
    }
    if (!m.AttachmentsJson.empty()) {
        w.Key("attachments");
        // Written as it is, so the text must be a valid JSON array.
        w.RawValue(m.AttachmentsJson.c_str(), m.AttachmentsJson.size(), rapidjson::kArrayType);
    }
    if (m.RandomId) {
        w.Key("random_id");
        w.Int64(m.RandomId);
    }
    if (!m.Action.empty()) {
        w.Key("action");
        String(w, m.Action);
        w.Key("action_text");
        String(w, m.ActionText);
        w.Key("action_mid");
        w.Int64(m.ActionMid);
    }
    w.EndObject();
}

} // namespace

std::string ServiceDouble::DialogsPage(const ServiceCall &call) const
{
    const int64_t count = std::clamp<int64_t>(ToInt(call.Param("count")), 0, 200);
    const int64_t start = ToInt(call.Param("start_message_id"));
    const int64_t previewLength = ToInt(call.Param("preview_length"));

    std::vector<int64_t> latest; // the newest message of every conversation
    for (const auto &[peer, ids] : byPeer_) {
        // A conversation whose every message was deleted is not listed.
        if (!ids.empty())
            latest.push_back(ids.back());
    }
    // Ids rise with time, so descending ids put the newest conversation first.
    std::sort(latest.begin(), latest.end(), std::greater<>());

    std::vector<int64_t> page;
    for (int64_t id : latest) {
        if (int64_t(page.size()) >= count)
            break;
        // The start is included: with newest messages 9, 7 and 4 and a count of 2, the first page
        // is 9, 7 and the page from 7 is 7, 4.
        if (start <= 0 || id <= start)
            page.push_back(id);
    }

    std::set<int64_t> userIds;
    std::set<int64_t> groupIds;
    for (int64_t id : page) {
        // A private talk needs the other side's profile, and a chat that of its newest message's
        // author. Negative peers are groups and are listed apart; the sets keep each id once.
        const ServiceMessage &m = messages_[size_t(id - 1)];
        (m.PeerId < 0 ? groupIds : userIds).insert(m.PeerId > kChatBase ? m.FromId : m.PeerId);
    }

    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    w.StartObject();
    w.Key("dialogs");
    w.StartObject();
    w.Key("count");
    // The number of all conversations, not of those on this page.
    w.Int64(int64_t(latest.size()));
    w.Key("items");
    w.StartArray();
    for (int64_t id : page) {
        w.StartObject();
        w.Key("message");
        WriteMessage(w, messages_[size_t(id - 1)], chats_, previewLength, true);
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    // The same profiles are written under both keys. An id without a user is left out.
    for (const char *key : {"users", "names"}) {
        w.Key(key);
        w.StartArray();
        for (int64_t id : userIds) {
            const auto found = users_.find(id);
            if (found != users_.end())
                WriteUser(w, found->second);
        }
        w.EndArray();
    }
    w.Key("groups");
    w.StartArray();
    for (int64_t id : groupIds) {
        const auto found = users_.find(id);
        if (found != users_.end())
            WriteGroup(w, found->second);
    }
    w.EndArray();
    w.EndObject();
    return buffer.GetString();
}

std::string ServiceDouble::History(const ServiceCall &call) const
{
    // A chat is asked for by its own id and needs the base added; otherwise the user id is already
    // the peer.
    const int64_t peer = call.Has("chat_id") ? kChatBase + ToInt(call.Param("chat_id"))
                                             : ToInt(call.Param("user_id"));
    const int64_t count = std::clamp<int64_t>(ToInt(call.Param("count")), 0, 200);
    const int64_t start = ToInt(call.Param("start_message_id"));
    const int64_t offset = std::max<int64_t>(0, ToInt(call.Param("offset")));

    // Gives the reference below something to refer to when the peer has no messages, without
    // copying a list.
    static const std::vector<int64_t> none;
    const auto found = byPeer_.find(peer);
    const std::vector<int64_t> &ids = found != byPeer_.end() ? found->second : none;

    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    w.StartObject();
    w.Key("count");
    w.Int64(int64_t(ids.size()));
    w.Key("items");
    w.StartArray();
    int64_t skipped = 0;
    int64_t written = 0;
    // Newest first. With ids 1 to 10 and a count of 3, start 5 gives 5, 4, 3, while no start and
    // offset 2 gives 8, 7, 6. The offset counts only when no start is given.
    for (auto it = ids.rbegin(); it != ids.rend() && written < count; ++it) {
        if (start > 0 && *it > start)
            continue;
        if (start <= 0 && skipped++ < offset)
            continue;
        WriteMessage(w, messages_[size_t(*it - 1)], chats_, 0, false);
        ++written;
    }
    w.EndArray();
    w.EndObject();
    return buffer.GetString();
}

std::string ServiceDouble::ById(const ServiceCall &call) const
{
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    w.StartObject();
    std::vector<const ServiceMessage *> found;
    // Ids outside the stored range are left out, so the count may be lower than the number asked
    // for.
    for (int64_t id : IdList(call.Param("message_ids"))) {
        if (id > 0 && id <= int64_t(messages_.size()))
            found.push_back(&messages_[size_t(id - 1)]);
    }
    w.Key("count");
    w.Int64(int64_t(found.size()));
    w.Key("items");
    w.StartArray();
    for (const ServiceMessage *m : found)
        WriteMessage(w, *m, chats_, ToInt(call.Param("preview_length")), true);
    w.EndArray();
    w.EndObject();
    return buffer.GetString();
}

// A part of what happened since "pts", in the order it happened: the messages as they stand now
// and every event. It ends where the messages or the events reach their bound, and then tells
// "more" and the position it reached.
std::string ServiceDouble::LongPollHistory(const ServiceCall &call) const
{
    const int64_t pts = ToInt(call.Param("pts"));
    const int64_t messageLimit =
        std::clamp<int64_t>(ToInt(call.Param("msgs_limit")), 1, catchUpLimit_);
    const int64_t eventLimit = std::clamp<int64_t>(ToInt(call.Param("events_limit")), 1, 1000);
    std::vector<const ServiceMessage *> page;
    std::vector<const std::string *> history;
    // Both lists are walked side by side from their first entry after pts.
    auto message = std::find_if(messages_.begin(), messages_.end(),
                                [&](const ServiceMessage &m) { return m.Pts > pts; });
    auto event = std::find_if(events_.begin(), events_.end(),
                              [&](const Event &e) { return e.Pts > pts; });
    int64_t reached = pts;
    bool more = false;
    while (message != messages_.end() || event != events_.end()) {
        // A message's own event comes with it; a change before the message comes first.
        const bool messageNext =
            message != messages_.end() && (event == events_.end() || message->Pts <= event->Pts);
        // From pts 10, with messages at 11 and 13, events at 11, 12 and 13 and a message limit of
        // 1: message 11 goes with its event, then event 12, and message 13 stops the part with
        // "more" and position 12. The next request, from 12, begins with that message.
        const int64_t at = messageNext ? message->Pts : event->Pts;
        if ((messageNext && int64_t(page.size()) == messageLimit) ||
            int64_t(history.size()) == eventLimit) {
            more = true;
            break;
        }
        if (messageNext) {
            page.push_back(&*message++);
        }
        // Every event of that position goes with it.
        while (event != events_.end() && event->Pts == at) {
            history.push_back(&event->Update);
            ++event;
        }
        reached = at;
    }
    std::set<int64_t> userIds;
    std::set<int64_t> chatIds;
    for (const ServiceMessage *m : page) {
        // The authors' profiles come along, so the client can show the messages without asking
        // again.
        userIds.insert(m->FromId);
        if (m->PeerId > kChatBase)
            chatIds.insert(m->PeerId - kChatBase);
    }

    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    w.StartObject();
    w.Key("history");
    w.StartArray();
    for (const std::string *update : history)
        w.RawValue(update->c_str(), update->size(), rapidjson::kArrayType);
    w.EndArray();
    w.Key("messages");
    w.StartObject();
    w.Key("count");
    w.Int64(int64_t(page.size()));
    w.Key("items");
    w.StartArray();
    for (const ServiceMessage *m : page)
        WriteMessage(w, *m, chats_, 0, false);
    w.EndArray();
    w.EndObject();
    w.Key("profiles");
    w.StartArray();
    for (int64_t id : userIds) {
        const auto found = users_.find(id);
        // Groups can be authors too but are no profiles, so negative ids are left out.
        if (found != users_.end() && id > 0)
            WriteUser(w, found->second);
    }
    w.EndArray();
    w.Key("chats");
    w.StartArray();
    // The chats of these messages must have been added with AddChat, since at() throws for an
    // unknown id.
    for (int64_t id : chatIds)
        WriteChat(w, chats_.at(id), false);
    w.EndArray();
    w.Key("new_pts");
    // When nothing is left this is the newest position, so the next request starts from there.
    w.Int64(more ? reached : pts_);
    w.Key("more");
    w.Int(more ? 1 : 0);
    w.EndObject();
    return buffer.GetString();
}

// Unknown ids and ids of groups give no entry, so the array may be shorter than the list asked
// for.
std::string ServiceDouble::UsersGet(const ServiceCall &call) const
{
    return ArrayOf(call.Param("user_ids"), [this](Writer &w, int64_t id) {
        const auto found = users_.find(id);
        if (id > 0 && found != users_.end())
            WriteUser(w, found->second);
    });
}

std::string ServiceDouble::ChatsGet(const ServiceCall &call) const
{
    return ArrayOf(call.Param("chat_ids"), [this](Writer &w, int64_t id) {
        const auto found = chats_.find(id);
        if (found != chats_.end())
            WriteChat(w, found->second, true);
    });
}

std::string ServiceDouble::GroupsGet(const ServiceCall &call) const
{
    return ArrayOf(call.Param("group_ids"), [this](Writer &w, int64_t id) {
        // Groups are asked for by positive id but stored under the negative one: 5 finds -5. The
        // test for id > 0 keeps a negative id from finding a person.
        const auto found = users_.find(-id);
        if (id > 0 && found != users_.end())
            WriteGroup(w, found->second);
    });
}

// The callback may write one value or nothing for an id; the order asked for is kept.
std::string ServiceDouble::ArrayOf(const std::string &ids,
                                   const std::function<void(Writer &, int64_t)> &write)
{
    return BuildJson([&](Writer &w) {
        w.StartArray();
        for (int64_t id : IdList(ids))
            write(w, id);
        w.EndArray();
    });
}

// The member list is written for a direct request and left out of the catch-up answer. Members
// without a user entry are skipped.
void ServiceDouble::WriteChat(Writer &w, const ServiceChat &chat, bool withMembers) const
{
    w.StartObject();
    w.Key("id");
    w.Int64(chat.Id);
    w.Key("type");
    w.String("chat");
    w.Key("title");
    String(w, chat.Title);
    w.Key("admin_id");
    w.Int64(chat.AdminId);
    w.Key("photo_100");
    String(w, chat.Photo);
    if (withMembers) {
        w.Key("users");
        w.StartArray();
        for (int64_t member : chat.Members) {
            const auto user = users_.find(member);
            if (user != users_.end())
                WriteUser(w, user->second, chat.AdminId);
        }
        w.EndArray();
    }
    w.EndObject();
}

std::string ServiceDouble::SendMessage(const ServiceCall &call, int &error)
{
    const int64_t peer = ToInt(call.Param("peer_id"));
    // A message can go to a chat that was added or to a known user other than the account itself.
    const bool known = peer > kChatBase ? chats_.count(peer - kChatBase) > 0
                                        : users_.count(peer) > 0 && peer != self_.Id;
    if (!known) {
        error = 7;
        return {};
    }
    ServiceMessage message;
    message.PeerId = peer;
    message.Out = true;
    message.Body = call.Param("msg");
    message.RandomId = ToInt(call.Param("random_id"));
    // The service keeps one message per random_id: a send made again, after its answer was lost,
    // is answered with the message the first one stored, and nothing new arrives.
    if (message.RandomId != 0) {
        // Comes before the attachments are checked, so the repeat is answered from the stored
        // message whatever it carries, and pts_ and the events stay as they are.
        const auto first =
            std::find_if(messages_.begin(), messages_.end(), [&](const ServiceMessage &m) {
                return m.Out && m.RandomId == message.RandomId;
            });
        if (first != messages_.end())
            return SendAnswer(call, *first);
    }
    std::string attachments;
    for (const std::string &id : Split(call.Param("att"), ',')) {
        // "photo<owner>_<id>" or "doc<owner>_<id>", with the access key it was given, of
        // something this account saved.
        const bool photo = id.rfind("photo", 0) == 0;
        const bool doc = id.rfind("doc", 0) == 0;
        const std::vector<std::string> parts = Split(id.substr(photo ? 5 : 3), '_');
        // The key is "ak" and the item's id, as SavePhoto gave it: "photo77_12_ak12" splits into
        // 77, 12 and ak12. The key may be left out, but a wrong one is refused.
        const bool keyOk = parts.size() == 2 || (parts.size() == 3 && parts[2] == "ak" + parts[1]);
        if ((!photo && !doc) || parts.size() < 2 || !keyOk || ToInt(parts[0]) != self_.Id ||
            !pictures_.count(parts[1])) {
            error = 100;
            return {};
        }
        const int64_t itemId = ToInt(parts[1]);
        // The path leads back to the picture route, where the saved file lies under the same id.
        const std::string url = "https://sun1.userapi.com/pics/" + std::to_string(itemId);
        const std::string object =
            photo ? "{\"type\":\"photo\",\"photo\":{\"id\":" + std::to_string(itemId) +
                        ",\"owner_id\":" + std::to_string(self_.Id) + ",\"photo_130\":\"" + url +
                        "\",\"photo_604\":\"" + url + "\",\"width\":64,\"height\":48}}"
                  : "{\"type\":\"doc\",\"doc\":{\"id\":" + std::to_string(itemId) +
                        ",\"owner_id\":" + std::to_string(self_.Id) + ",\"url\":\"" + url + "\"}}";
        attachments += (attachments.empty() ? "" : ",") + object;
    }
    if (call.Has("sticker_id")) {
        const std::string sticker = StickerAttachment(ToInt(call.Param("sticker_id")));
        // An empty text means that the sticker is not known.
        if (sticker.empty()) {
            error = 100;
            return {};
        }
        attachments += (attachments.empty() ? "" : ",") + sticker;
    }
    if (!attachments.empty())
        message.AttachmentsJson = "[" + attachments + "]";
    // Text, an attachment or a sticker is enough; a message with none of them is refused.
    if (message.Body.empty() && attachments.empty() && call.Param("sticker_id").empty()) {
        error = 100;
        return {};
    }
    // Stored only now, so that a refused send leaves no message and no event.
    const int64_t id = StoreMessage(std::move(message));
    const ServiceMessage &stored = messages_[size_t(id - 1)];
    // The echo reaches the long poll before the answer leaves, as the service's does.
    PushEventLocked(EventOf(stored));
    return SendAnswer(call, stored);
}

std::string ServiceDouble::SendAnswer(const ServiceCall &call, const ServiceMessage &stored)
{
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    w.StartObject();
    w.Key("guid");
    // A guid set for the next send is used once; otherwise the client gets back its own, by which
    // it can match the answer to its message.
    w.Int64(nextSendGuid_ ? std::exchange(nextSendGuid_, 0) : ToInt(call.Param("guid")));
    w.Key("msg_id");
    w.Int64(stored.Id);
    // Also used once: the following answers carry the message again.
    if (!std::exchange(nextSendBare_, false)) {
        w.Key("message");
        WriteMessage(w, stored, chats_, 0, true);
    }
    w.EndObject();
    return buffer.GetString();
}

std::string ServiceDouble::UploadServer(const std::string &kind) const
{
    // The kind becomes the last part of the path, from which Upload learns what is sent.
    return "{\"upload_url\":\"https://pu.vk.com/upload/" + kind +
           "?act=do_add&mid=" + std::to_string(self_.Id) +
           "\",\"album_id\":-3,\"user_id\":" + std::to_string(self_.Id) + "}";
}

ServiceDouble::Reply ServiceDouble::Upload(const ServiceCall &call,
                                           const std::vector<ServiceUpload> &files)
{
    Reply reply;
    // Each kind of upload has its own form field; a file under another name, or an empty one,
    // counts as not uploaded.
    const std::string expectedField = call.Method == "photo"   ? "photo"
                                      : call.Method == "video" ? "video_file"
                                                               : "file";
    const auto file = std::find_if(files.begin(), files.end(), [&](const ServiceUpload &f) {
        return f.FieldName == expectedField && !f.Data.empty();
    });
    std::lock_guard lock(mutex_);
    if (file == files.end()) {
        reply.Body = "{\"error\":\"ERR_UPLOAD_FILE_NOT_UPLOADED: file not uploaded\"}";
        return reply;
    }
    StoredUpload stored;
    stored.File = *file;
    // Differs for each upload, and with the hash lets a save request prove which upload it means.
    stored.Server = 839000 + int64_t(uploads_.size());
    stored.Hash = "h" + std::to_string(std::hash<std::string>{}(file->Data) % 1000000007);
    uploads_.push_back(stored);
    // Taken after the file was added, so "up1" names the first entry, uploads_[0].
    const std::string token = std::to_string(uploads_.size());
    if (call.Method == "video") {
        // The file becomes the video that video.save made for this address.
        const int64_t videoId = ToInt(call.Param("video_id"));
        const auto video = videos_.find(videoId);
        if (video == videos_.end()) {
            reply.Body = "{\"error\":\"ERR_UPLOAD_BAD_VIDEO: no such video\"}";
            return reply;
        }
        video->second.Uploaded = true;
        pictures_[std::to_string(videoId)] = file->Data;
        reply.Body = "{\"video_id\":" + std::to_string(videoId) +
                     ",\"size\":" + std::to_string(file->Data.size()) + "}";
    } else if (call.Method == "photo") {
        // The photo value is JSON inside a JSON string, hence the double escaping. The client
        // hands it back unread, and SavePhoto finds the upload's number in it.
        reply.Body = "{\"server\":" + std::to_string(stored.Server) +
                     ",\"photo\":\"[{\\\"photo\\\":\\\"up" + token +
                     "\\\",\\\"sizes\\\":[]}]\",\"hash\":\"" + stored.Hash + "\"}";
    } else if (call.Method == "audio") {
        reply.Body = "{\"server\":" + std::to_string(stored.Server) + ",\"audio\":\"up" + token +
                     "\",\"hash\":\"" + stored.Hash + "\"}";
    } else {
        reply.Body = "{\"file\":\"up" + token + "|" + stored.Hash + "\"}";
    }
    return reply;
}

std::string ServiceDouble::SavePhoto(const ServiceCall &call, int &error)
{
    // The photo text is what the upload answered: a list naming the upload "up<n>".
    const std::string photo = call.Param("photo");
    // From [{"photo":"up2","sizes":[]}] the digits between "up and the next quote give 2, which is
    // uploads_[1]. Index 0 stands for a text without a number.
    const size_t at = photo.find("\"up");
    const size_t end = at == std::string::npos ? at : photo.find('"', at + 3);
    const size_t index =
        end == std::string::npos ? 0 : size_t(ToInt(photo.substr(at + 3, end - at - 3)));
    // Hash and server must belong to that same upload, so values mixed from two answers are
    // refused.
    if (index == 0 || index > uploads_.size() || uploads_[index - 1].Hash != call.Param("hash") ||
        std::to_string(uploads_[index - 1].Server) != call.Param("server")) {
        error = 100;
        return {};
    }
    const int64_t id = ++nextPhotoId_;
    // Makes the file available under its id, both to the picture route and to the attachment check
    // in SendMessage.
    pictures_[std::to_string(id)] = uploads_[index - 1].File.Data;
    const std::string url = "https://sun1.userapi.com/pics/" + std::to_string(id);
    return "[{\"id\":" + std::to_string(id) +
           ",\"album_id\":-3,\"owner_id\":" + std::to_string(self_.Id) + ",\"photo_75\":\"" + url +
           "\",\"photo_130\":\"" + url + "\",\"photo_604\":\"" + url +
           "\",\"width\":64,\"height\":48,\"text\":\"\",\"date\":" +
           std::to_string(1700000000 + id % 1000) + ",\"access_key\":\"ak" + std::to_string(id) +
           "\"}]";
}

std::string ServiceDouble::SaveDoc(const ServiceCall &call, int &error)
{
    const std::vector<std::string> parts = Split(call.Param("file"), '|');
    // "up3|h12" gives 3. Another form gives 0, and the test below then stops before it reads
    // parts[1], which might not exist.
    const size_t index =
        parts.size() == 2 && parts[0].rfind("up", 0) == 0 ? size_t(ToInt(parts[0].substr(2))) : 0;
    if (index == 0 || index > uploads_.size() || uploads_[index - 1].Hash != parts[1]) {
        error = 100;
        return {};
    }
    const int64_t id = ++nextDocId_;
    const ServiceUpload &file = uploads_[index - 1].File;
    pictures_[std::to_string(id)] = file.Data;
    std::string title = call.Param("title");
    // The last dot counts: "a.tar.gz" has the extension "gz", and a title without a dot has none.
    const size_t dot = title.rfind('.');
    return "[{\"id\":" + std::to_string(id) + ",\"owner_id\":" + std::to_string(self_.Id) +
           ",\"title\":\"" + title + "\",\"size\":" + std::to_string(file.Data.size()) +
           ",\"ext\":\"" + (dot == std::string::npos ? std::string() : title.substr(dot + 1)) +
           "\",\"url\":\"https://sun1.userapi.com/pics/" + std::to_string(id) +
           "\",\"date\":1700000000,\"type\":8}]";
}

void ServiceDouble::AddPicture(const std::string &name, const std::string &data)
{
    std::lock_guard lock(mutex_);
    pictures_[name] = data;
}

ServiceDouble::Reply ServiceDouble::Picture(const std::string &name)
{
    std::lock_guard lock(mutex_);
    Reply reply;
    const auto found = pictures_.find(name);
    if (found == pictures_.end()) {
        reply.Status = 404;
        reply.Body = "not found";
    } else {
        reply.Body = found->second;
        // The type is told from the first bytes, not from the name; whatever lacks the PNG
        // signature is sent as JPEG.
        reply.ContentType = found->second.rfind("\x89PNG", 0) == 0 ? "image/png" : "image/jpeg";
    }
    return reply;
}

ServiceDouble::Reply ServiceDouble::LongPoll(const ServiceCall &call)
{
    std::unique_lock lock(mutex_);
    Reply reply;
    const int64_t ts = ToInt(call.Param("ts"));
    if (call.Param("key") != lpKey_) {
        // 2 tells the client that its key is outdated and it must ask for the server again.
        reply.Body = "{\"failed\":2}";
        return reply;
    }
    // A position that was never handed out is answered with the current one, from which the client
    // can go on.
    if (ts > lpTs_ || ts <= 0) {
        reply.Body = "{\"failed\":1,\"ts\":" + std::to_string(lpTs_) + "}";
        return reply;
    }
    ++held_;
    const int releases = releases_;
    const auto waiting = heldAt_.insert({ts, releases});
    // The poll gives up its turn while held, so that the request which brings the news can get
    // one. It then waits for a second turn, under its name with " held" added.
    EndTurnLocked();
    // Doesn't wait at all if something newer than ts is already there. If the time runs out, the
    // answer has the same ts and no updates.
    changed_.wait_for(lock, hold_,
                      [&] { return stopping_ || lpTs_ > ts || releases_ != releases; });
    heldAt_.erase(waiting);
    --held_;
    AwaitTurnLocked(lock, TurnName(call) + " held");
    std::string updates;
    // Collected after both waits, so events that came in the meantime are included. The ts is read
    // under the same lock: a poll from 5 that finds events 6 and 7 gets both and ts 7, and the
    // next poll repeats neither.
    for (const Event &event : events_) {
        if (event.Ts > ts)
            updates += (updates.empty() ? "" : ",") + event.Update;
    }
    reply.Body = "{\"ts\":" + std::to_string(lpTs_) + ",\"pts\":" + std::to_string(pts_) +
                 ",\"updates\":[" + updates + "]}";
    return reply;
}

} // namespace torva::test
