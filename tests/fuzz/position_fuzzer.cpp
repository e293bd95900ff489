// The answers that move a stored position or end a fetch, over a real store: a long-poll answer
// and the fetches it starts, a catch-up, or a fetch alone (picked by the first byte). Each answer
// starts well formed; the rest of the input drops, retypes and empties its members. The run
// aborts when a position moves past a message the answer names while the store does not hold it.

#include "fuzz_core.h"

#include "foundation/work_record.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace
{

constexpr int64_t kStartTs = 100;
constexpr int64_t kStartPts = 30;
constexpr int64_t kKnownUser = 7;
constexpr int64_t kChat = 3;
// The messages the answers carry: built from their event (41, 42), or fetched (43 from the
// stranger 8, 44 with a photo); 45 is a deleted one of the catch-up, 46 one of a chat beyond the
// range of chat ids. Events about other messages name 60.
const std::set<int64_t> kMessages = {41, 42, 43, 44, 45, 46};

// The answers as the service gives them.
const char kPollAnswer[] = R"({"ts":101,"pts":40,"updates":[
    [2,60,128],[6,7,60],
    [4,41,1,7,1500000001," ... ","hello",{}],
    [4,42,1,2000000003,1500000002,"","in a chat",{"from":"7","emoji":"1"}],
    [4,43,1,8,1500000003," ... ","from a stranger",{}],
    [4,44,1,7,1500000004," ... ","with a photo",{"attach1_type":"photo","attach1":"7_1"}],
    [8,7,1],[61,7,1]]})";

const char kCatchUp[] = R"({"response":{
    "history":[[2,60,128],[3,60,1],[6,7,60],[7,7,60]],
    "messages":{"count":4,"items":[
        {"id":41,"user_id":7,"date":1500000001,"out":0,"read_state":0,"body":"hello"},
        {"id":42,"user_id":7,"chat_id":3,"date":1500000002,"body":"in a chat",
         "fwd_messages":[{"user_id":9,"body":"forwarded"}]},
        {"id":43,"user_id":8,"date":1500000003,"body":"with a place",
         "geo":{"coordinates":"55.7 37.6","place":{"city":"Moscow"}}},
        {"id":45,"user_id":7,"date":1500000005,"deleted":1},
        {"id":46,"user_id":7,"chat_id":9223372036854775000,"date":1500000006,"body":"far"}]},
    "profiles":[{"id":7,"first_name":"Known","last_name":"User"}],
    "chats":[{"id":3,"title":"Chat","admin_id":7}],
    "new_pts":40,"more":0}})";

// The service's answer to a fetch of msgId.
std::string FetchAnswer(int64_t msgId)
{
    const std::string id = std::to_string(msgId);
    std::string item = R"({"id":)" + id + R"(,"user_id":8,"date":1500000003,"body":"fetched")";
    if (msgId == 42)
        item = R"({"id":42,"user_id":7,"chat_id":3,"date":1500000002,"title":"Chat","body":"x")";
    if (msgId == 44)
        item += R"(,"attachments":[{"type":"photo","photo":{"id":1,"owner_id":7,)"
                R"("photo_604":"https://pp.example/a.jpg","width":604,"height":400}}])";
    return R"({"response":{"count":1,"items":[)" + item + "}]}}";
}

// Takes bytes of the input in order; zeros once it runs out.
class Bytes
{
public:
    Bytes(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    uint8_t Next() { return at_ < size_ ? data_[at_++] : 0; }
    uint32_t Next16() { return uint32_t(Next()) << 8 | Next(); }

private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

using Value = rapidjson::Value;
using Allocator = rapidjson::Document::AllocatorType;

struct Slot {
    Value *Parent = nullptr; // null for the root
    size_t Index = 0;        // of the member or element inside the parent
};

void CollectSlots(Value &value, Value *parent, size_t index, std::vector<Slot> &found)
{
    found.push_back({parent, index});
    if (value.IsObject()) {
        for (size_t i = 0; i < value.MemberCount(); ++i)
            CollectSlots((value.MemberBegin() + i)->value, &value, i, found);
    } else if (value.IsArray()) {
        for (size_t i = 0; i < value.Size(); ++i)
            CollectSlots(value[rapidjson::SizeType(i)], &value, i, found);
    }
}

Value &At(rapidjson::Document &doc, const Slot &slot)
{
    if (!slot.Parent)
        return doc;
    if (slot.Parent->IsObject())
        return (slot.Parent->MemberBegin() + slot.Index)->value;
    return (*slot.Parent)[rapidjson::SizeType(slot.Index)];
}

// The same content under another JSON type.
void Retype(Value &value, Allocator &allocator)
{
    if (value.IsNumber()) {
        rapidjson::StringBuffer text;
        rapidjson::Writer<rapidjson::StringBuffer> writer(text);
        value.Accept(writer);
        value.SetString(text.GetString(), allocator);
    } else if (value.IsString()) {
        char *end = nullptr;
        const long long number = std::strtoll(value.GetString(), &end, 10);
        value.SetInt64(end && *end == 0 && end != value.GetString() ? number : 1);
    } else if (value.IsObject()) {
        Value list(rapidjson::kArrayType);
        for (size_t i = 0; i < value.MemberCount(); ++i)
            list.PushBack(Value((value.MemberBegin() + i)->value, allocator), allocator);
        value = list;
    } else if (value.IsArray()) {
        Value object(rapidjson::kObjectType);
        for (rapidjson::SizeType i = 0; i < value.Size(); ++i)
            object.AddMember(Value(std::to_string(i).c_str(), allocator),
                             Value(value[i], allocator), allocator);
        value = object;
    } else {
        value.SetInt(1);
    }
}

void Empty(Value &value)
{
    if (value.IsNumber())
        value.SetInt(0);
    else if (value.IsString())
        value.SetString("");
    else if (value.IsObject())
        value.SetObject();
    else if (value.IsArray())
        value.SetArray();
}

// The answer with as many changes as the input asks for: members dropped, retyped, emptied or
// nulled, anywhere in it.
QByteArray Mutated(const std::string &answer, Bytes &input)
{
    rapidjson::Document doc;
    doc.Parse(answer.c_str());
    if (doc.HasParseError())
        std::abort();
    const int changes = input.Next() % 5;
    for (int change = 0; change < changes; ++change) {
        std::vector<Slot> found;
        CollectSlots(doc, nullptr, 0, found);
        const Slot slot = found[input.Next16() % found.size()];
        Value &value = At(doc, slot);
        switch (input.Next() % 4) {
        case 0:
            if (slot.Parent && slot.Parent->IsObject())
                slot.Parent->EraseMember(slot.Parent->MemberBegin() + slot.Index);
            else if (slot.Parent)
                slot.Parent->Erase(slot.Parent->Begin() + slot.Index);
            break;
        case 1:
            Retype(value, doc.GetAllocator());
            break;
        case 2:
            Empty(value);
            break;
        default:
            value.SetNull();
            break;
        }
    }
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    doc.Accept(writer);
    return QByteArray(text.GetString(), qsizetype(text.GetSize()));
}

// The messages an answer names, read the way the readers read it: new-message events of a poll
// answer, wherever they ended up, and the message objects (not deleted) of a catch-up's
// messages.items. A message never storable may be passed by a position.
void NamedInPoll(const JsonValue &value, std::set<int64_t> &named)
{
    if (value.isArray() && value.size() >= 2 && value.at(0).toInt64(-1) == 4) {
        const int64_t id = value.at(1).toInt64();
        if (kMessages.count(id < 0 ? -id : id))
            named.insert(id < 0 ? -id : id);
    }
    for (const JsonValue &child : value)
        NamedInPoll(child, named);
}

void NamedInCatchUp(const JsonValue &answer, std::set<int64_t> &named)
{
    const JsonValue *messages = answer[u"response"].findObject(u"messages");
    const JsonValue *items = messages ? messages->findArray(u"items") : nullptr;
    if (!items)
        return;
    for (const JsonValue &item : *items) {
        if (item.isObject() && kMessages.count(item.int64(u"id")) && item.int64(u"deleted") == 0 &&
            !TClientVK::NeverStorable(item))
            named.insert(item.int64(u"id"));
    }
}

bool Stored(int64_t msgId)
{
    return BaseSQL->MessageExists(msgId, TBaseSQL::kTableMessages);
}

[[noreturn]] void Fail(const char *what, int64_t msgId)
{
    std::fprintf(stderr, "%s past message %lld, which the store does not hold\n", what,
                 static_cast<long long>(msgId));
    std::abort();
}

// The positions against what the answers named: the stored one passes only stored messages (or
// ones the service said it holds no more), the poll's own also ones still being fetched.
void Check(const std::set<int64_t> &named, const std::set<int64_t> &gone)
{
    const TLongPollSrv &srv = AccData.LongPollSrv;
    for (const int64_t id : named) {
        if (Stored(id) || gone.count(id))
            continue;
        if (VeltoOpts->Opts.CurPts.Value != kStartPts)
            Fail("The stored pts moved", id);
        if ((srv.Ts != kStartTs || srv.Pts != kStartPts) && !Exchanger->FetchList.Contains({id, 0}))
            Fail("The long poll's ts or pts moved", id);
    }
}

void Reset()
{
    if (!BaseSQL->Connection.exec(
            "DELETE FROM messages; DELETE FROM xdmsgs; DELETE FROM mqueue; DELETE FROM latest;"))
        std::abort();
    Exchanger->ClearFetchRequests();
    Exchanger->ClearRestored();
    VeltoOpts->SetCurPts(kStartPts);
    AccData.LongPollSrv.Server = QStringLiteral("lp.example/im");
    AccData.LongPollSrv.Key = QStringLiteral("key");
    AccData.LongPollSrv.Ts = kStartTs;
    AccData.LongPollSrv.Pts = kStartPts;
    ClientVK->AnswerStored = true;
    // The sender of the dialog's and the chat's messages is known, the stranger is not.
    TUserVK known;
    known.Id = kKnownUser;
    known.FirstName = QStringLiteral("Known");
    Exchanger->UserCache->PutUser(known);
    TChatVK chat;
    chat.ChatId = kChat;
    chat.Title = QStringLiteral("Chat");
    Exchanger->ChatCache->PutChat(chat, true);
}

bool Answer(int32_t methodId, const QByteArray &body, int64_t data1)
{
    TRequestInfo req;
    req.Kind = rkMethod;
    req.Tag = methodId;
    req.Data1 = data1;
    int32_t errorCode = 0;
    QString errorMsg;
    QString redirectUri;
    const bool read =
        ClientVK->Parse_Response(methodId, body, errorCode, errorMsg, redirectUri, req, nullptr);
    return read && errorCode == 0 && ClientVK->AnswerStored;
}

// True when no answer can make the fetched message storable: the service holds it no more (no
// items), or gives it in a form never storable.
bool FetchEndsForGood(const JsonValue &items, int64_t msgId)
{
    if (items.isArray() && items.size() == 0)
        return true;
    for (const JsonValue &item : items) {
        if (item.isObject() && item.int64(u"id") == msgId && TClientVK::NeverStorable(item))
            return true;
    }
    return false;
}

// The fetches with a request on their way: the chain's head, and those asked again on the retry
// clock.
std::vector<int64_t> AskedFetches()
{
    std::vector<int64_t> asked;
    bool head = true;
    for (const TMsgIdRec &rec : Exchanger->FetchList) {
        if (Exchanger->FetchRetries.HasId(rec.MsgId) || std::exchange(head, false))
            asked.push_back(rec.MsgId);
    }
    return asked;
}

// Answers the fetches the poll started as the controller does, in the order the input picks: a
// fetch whose answer was read and stored is done, any other is asked again.
void AnswerFetches(Bytes &input, const std::set<int64_t> &named, std::set<int64_t> &gone)
{
    for (int round = 0; round < 8 && Exchanger->IsFetching(); ++round) {
        const std::vector<int64_t> asked = AskedFetches();
        const int64_t msgId = asked[input.Next() % asked.size()];
        const QByteArray body = Mutated(FetchAnswer(msgId), input);
        if (Answer(405, body, msgId)) {
            const std::optional<JsonValue> read = ParseJson(body);
            if (FetchEndsForGood((*read)[u"response"][u"items"], msgId))
                gone.insert(msgId);
            Exchanger->FetchDone(msgId);
        } else {
            Exchanger->FetchFailed(msgId);
        }
        Check(named, gone);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    FuzzCore::Get();
    Reset();
    Bytes input(data + 1, size - 1);
    std::set<int64_t> named;
    std::set<int64_t> gone;
    switch (data[0] % 3) {
    case 0:
    case 2: {
        // Road 2 keeps the poll's answer whole, so that every change goes to its fetches.
        Bytes none(nullptr, 0);
        const QByteArray body = Mutated(kPollAnswer, data[0] % 3 == 0 ? input : none);
        if (const std::optional<JsonValue> read = ParseJson(body))
            NamedInPoll(*read, named);
        LongPoll->ParseUpdates(body);
        Check(named, gone);
        AnswerFetches(input, named, gone);
        break;
    }
    default: {
        const QByteArray body = Mutated(kCatchUp, input);
        if (const std::optional<JsonValue> read = ParseJson(body))
            NamedInCatchUp(*read, named);
        Answer(401, body, kStartPts);
        Check(named, gone);
        break;
    }
    }
    FuzzCore::Settle();
    return 0;
}
