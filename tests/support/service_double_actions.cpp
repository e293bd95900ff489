/*
 * Answers the API calls that change or read the account's state, turning each call into JSON text
 * built from the double's own maps and lists. Action picks a handler by method name; a handler
 * returns its answer, or sets error to 100 and returns an empty string when the parameters don't
 * fit. The short setters and getters lock mutex_ themselves, while Action and its handlers take no
 * lock on the same data and rely on it being held. Message ids are one-based positions in
 * messages_, so id 7 sits at index 6 and a deleted message is marked, not removed.
 */
#include "service_double.h"

#include "service_json.h"

#include <QDateTime>
#include <QString>

#include <algorithm>
#include <map>

namespace torva::test
{
using namespace service_json;

namespace
{

// The object a writer makes, with the search result's "type" as its first member.
template <class Write> std::string Typed(const char *type, Write write)
{
    const std::string object = BuildJson(write);
    // The object's opening brace is dropped and the type member put in its place: {"id":5} with
    // type chat becomes {"type":"chat","id":5}. The writer must make an object with at least one
    // member, or the comma would be left hanging.
    return std::string("{\"type\":\"") + type + "\"," + object.substr(1);
}

// The comparison goes through QString because letter case in UTF-8 text can't be folded byte by
// byte. An empty part is found in any text.
bool Contains(const std::string &text, const std::string &part)
{
    return QString::fromStdString(text).contains(QString::fromStdString(part), Qt::CaseInsensitive);
}

// The items must already be JSON, as they are joined without quoting. No items give
// {"count":0,"items":[]}.
std::string Counted(const std::vector<std::string> &items)
{
    std::string list;
    for (const std::string &item : items)
        list += (list.empty() ? "" : ",") + item;
    return "{\"count\":" + std::to_string(items.size()) + ",\"items\":[" + list + "]}";
}

} // namespace

void ServiceDouble::SetOnline(int64_t userId, bool online)
{
    std::lock_guard lock(mutex_);
    if (online)
        online_.insert(userId);
    else
        online_.erase(userId);
}

void ServiceDouble::AddApp(int64_t id, const std::string &title)
{
    std::lock_guard lock(mutex_);
    // Adding an id again replaces its title.
    apps_[id] = title;
}

void ServiceDouble::SetCommunityMember(bool member)
{
    std::lock_guard lock(mutex_);
    member_ = member;
}

bool ServiceDouble::CommunityMember() const
{
    std::lock_guard lock(mutex_);
    return member_;
}

void ServiceDouble::RequestCacheReset()
{
    std::lock_guard lock(mutex_);
    ++resetVersion_;
}

std::vector<int64_t> ServiceDouble::ChatMembers(int64_t chatId) const
{
    std::lock_guard lock(mutex_);
    const auto found = chats_.find(chatId);
    // An unknown chat gives an empty list, the same answer as a chat without members.
    return found != chats_.end() ? found->second.Members : std::vector<int64_t>();
}

// 0 means not muted and -1 muted for ever, as SetSilence stores it; other values are the end of
// the mute in seconds since the epoch.
int64_t ServiceDouble::MutedUntil(int64_t peerId) const
{
    std::lock_guard lock(mutex_);
    const auto found = mutes_.find(peerId);
    return found != mutes_.end() ? found->second.DisabledUntil : 0;
}

int64_t ServiceDouble::WallPosts() const
{
    std::lock_guard lock(mutex_);
    // The last post id serves as the count, since wall.post raises it by one for each post.
    return lastPostId_;
}

// error and known are written only when something goes wrong, so the caller must set them to "no
// error" and true beforehand. An empty answer with known still true is a refused call; known false
// means that no method here has that name.
std::string ServiceDouble::Action(const ServiceCall &call, int &error, bool &known)
{
    const std::string &m = call.Method;
    if (m == "account.setOnline" || m == "account.setOffline") {
        // Both methods act on the account itself; SetOnline does the same for any user.
        if (m == "account.setOnline")
            online_.insert(self_.Id);
        else
            online_.erase(self_.Id);
        return "1";
    }
    if (m == "execute.getOnlineInfo")
        return OnlineInfo(call);
    if (m == "execute.delDialog")
        return DeleteDialog(call);
    if (m == "execute.getVerInfo")
        return VerInfo();
    if (m == "execute.join") {
        member_ = true;
        return "1";
    }
    if (m == "execute.setSilence")
        return SetSilence(call);
    if (m == "messages.delete")
        return DeleteMessages(call, error);
    if (m == "messages.markAsRead")
        return MarkAsRead(call, error);
    if (m == "messages.restore")
        return RestoreMessage(call, error);
    if (m == "messages.searchDialogs")
        return SearchDialogs(call);
    // Both names share a handler, which looks at call.Method again to tell adding from removing.
    if (m == "messages.addChatUser" || m == "messages.removeChatUser")
        return ChangeChatMembers(call, error);
    if (m == "apps.get")
        return AppsGet(call);
    if (m == "video.save")
        return VideoSave(call);
    if (m == "video.get")
        return VideoGet(call);
    if (m == "audio.getUploadServer")
        return UploadServer("audio");
    if (m == "audio.save")
        return AudioSave(call, error);
    if (m == "wall.post")
        return "{\"post_id\":" + std::to_string(++lastPostId_) + "}";
    if (m == "auth.validatePhone")
        return ValidatePhone(call, error);
    known = false;
    return {};
}

// With "offlines" 0 only the users online are listed.
std::string ServiceDouble::OnlineInfo(const ServiceCall &call) const
{
    const bool offlines = call.Param("offlines") == "1";
    std::vector<std::string> items;
    // With users 5 and 6 both known and 5 online, "offlines" 0 lists 5 alone with count 1, while 1
    // lists both, 6 with online 0. An id missing from users_ is skipped even if it was set online.
    for (int64_t id : IdList(call.Param("user_ids"))) {
        const bool online = online_.count(id) > 0;
        if (!users_.count(id) || (!online && !offlines))
            continue;
        items.push_back("{\"id\":" + std::to_string(id) + ",\"online\":" + (online ? "1" : "0") +
                        ",\"online_mobile\":0,\"online_app\":0}");
    }
    return Counted(items);
}

// The procedure deletes the conversation's messages and answers how many are left.
std::string ServiceDouble::DeleteDialog(const ServiceCall &call)
{
    // Only the peer's list of ids goes. The messages stay in messages_, because erasing them there
    // would shift the index of every later id.
    byPeer_.erase(ToInt(call.Param("peer_id")));
    return "{\"count\":0}";
}

// "time": seconds to stay muted, -1 for ever, 0 to hear the conversation again.
std::string ServiceDouble::SetSilence(const ServiceCall &call)
{
    const int64_t peer = ToInt(call.Param("peer_id"));
    const int64_t time = ToInt(call.Param("time"));
    // A time of 3600 sent at 1700000000 is stored as 1700003600, so the entry holds a moment and
    // not a duration. Any negative time is stored as -1.
    if (time == 0)
        mutes_.erase(peer);
    else
        mutes_[peer] = {time < 0 ? -1 : QDateTime::currentSecsSinceEpoch() + time,
                        call.Param("sound") == "1"};
    // The list is written after the change, so the answer already shows the new state.
    return "{\"re\":1,\"ps\":" + MuteList() + "}";
}

// The id must lie between 1 and the size of messages_; it is not checked here, so callers test it
// first. The message keeps its place and its peer, which is what lets ShowMessage bring it back.
void ServiceDouble::HideMessage(int64_t id)
{
    messages_[size_t(id - 1)].Deleted = true;
    // The index operator makes an empty list if the peer has none, for example after DeleteDialog,
    // and the erase then finds nothing to remove.
    std::vector<int64_t> &ids = byPeer_[messages_[size_t(id - 1)].PeerId];
    ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
}

// Undoes HideMessage, under the same condition on the id.
void ServiceDouble::ShowMessage(int64_t id)
{
    messages_[size_t(id - 1)].Deleted = false;
    std::vector<int64_t> &ids = byPeer_[messages_[size_t(id - 1)].PeerId];
    // The list is kept ascending and without duplicates, which the binary search depends on:
    // restoring 5 into 3, 9 gives 3, 5, 9, and restoring it again changes nothing.
    if (std::find(ids.begin(), ids.end(), id) == ids.end())
        ids.insert(std::lower_bound(ids.begin(), ids.end(), id), id);
}

// The incoming messages named are read from now on, for the sender and every device.
std::string ServiceDouble::MarkAsRead(const ServiceCall &call, int &error)
{
    const std::vector<int64_t> ids = IdList(call.Param("message_ids"));
    if (ids.empty()) {
        error = 100;
        return {};
    }
    // The conversation's read mark moves up to the newest message named, and every device hears.
    std::map<int64_t, int64_t> upTo; // peer, newest id named
    // Ids 4, 9 and 7, with 4 and 9 from peer 10 and 7 from peer 20, leave 10 with 9 and 20 with 7.
    // PeerOfLocked gives 0 for an unknown id, which is skipped without failing the call.
    for (int64_t id : ids) {
        if (const int64_t peer = PeerOfLocked(id); peer != 0)
            upTo[peer] = std::max(upTo[peer], id);
    }
    // One step per conversation means one update per conversation, however many ids were named.
    // The false selects incoming messages.
    for (const auto &[peer, id] : upTo)
        ReadUpToLocked(peer, id, false);
    return "1";
}

// Every id is answered 1 when it was deleted, 0 when the account has no such message.
std::string ServiceDouble::DeleteMessages(const ServiceCall &call, int &error)
{
    const std::vector<int64_t> ids = IdList(call.Param("message_ids"));
    if (ids.empty()) {
        error = 100;
        return {};
    }
    std::string answer;
    for (int64_t id : ids) {
        // An id counts as known once a message was stored under it, so one deleted earlier is
        // answered 1 as well, but isn't hidden or announced a second time.
        const bool known = id > 0 && id <= int64_t(messages_.size());
        if (known && !messages_[size_t(id - 1)].Deleted) {
            HideMessage(id);
            // Same form as the update DeleteElsewhere sends: message 7 of peer 15 gives
            // [2,7,128,15], where 128 is the deleted flag. PeerOfLocked still works after hiding,
            // as the message stays stored.
            PushChangeLocked("[2," + std::to_string(id) + ",128," +
                             std::to_string(PeerOfLocked(id)) + "]");
        }
        // Ids 3 and 99, with five messages stored, are answered {"3":1,"99":0}.
        answer +=
            (answer.empty() ? "\"" : ",\"") + std::to_string(id) + "\":" + (known ? "1" : "0");
    }
    return "{" + answer + "}";
}

std::string ServiceDouble::RestoreMessage(const ServiceCall &call, int &error)
{
    const int64_t id = ToInt(call.Param("message_id"));
    if (id <= 0 || id > int64_t(messages_.size())) {
        error = 100;
        return {};
    }
    // A message that isn't deleted is answered 1 too, but no update is pushed for it.
    if (messages_[size_t(id - 1)].Deleted) {
        ShowMessage(id);
        // Code 3 takes the flag off again, where code 2 in DeleteMessages sets it.
        PushChangeLocked("[3," + std::to_string(id) + ",128," + std::to_string(PeerOfLocked(id)) +
                         "]");
    }
    return "1";
}

// Users, chats and communities whose names hold the query, in any letter case.
std::string ServiceDouble::SearchDialogs(const ServiceCall &call) const
{
    const std::string q = call.Param("q");
    // A limit of 0 is raised to 1 and 500 is cut to 100. Clamping before the cast also keeps a
    // negative number from becoming a huge size.
    const size_t limit = size_t(std::clamp<int64_t>(ToInt(call.Param("limit")), 1, 100));
    std::vector<std::string> found;
    for (const auto &[id, user] : users_) {
        // The account itself is left out. First and last name are joined with a space, so a query
        // that spans both still matches, and an empty query matches everyone.
        if (id == self_.Id || !Contains(user.FirstName + " " + user.LastName, q))
            continue;
        // C++17 doesn't let a lambda capture a structured binding, so a plain reference stands in
        // for it, here and in the chat loop.
        const auto &entry = user;
        // users_ holds people under positive ids and communities under negative ones, so the sign
        // decides the type and the writer.
        found.push_back(id > 0 ? Typed("profile", [&](Writer &w) { WriteUser(w, entry); })
                               : Typed("group", [&](Writer &w) { WriteGroup(w, entry); }));
    }
    for (const auto &[id, chat] : chats_) {
        const auto &entry = chat;
        if (Contains(entry.Title, q))
            found.push_back(Typed("chat", [&](Writer &w) { WriteChat(w, entry, false); }));
    }
    // The cut comes after both loops, so chats, being added last, are the first to drop out when
    // there are too many results.
    if (found.size() > limit)
        found.resize(limit);
    std::string list;
    for (const std::string &item : found)
        list += (list.empty() ? "" : ",") + item;
    return "[" + list + "]";
}

std::string ServiceDouble::ChangeChatMembers(const ServiceCall &call, int &error)
{
    const auto chat = chats_.find(ToInt(call.Param("chat_id")));
    const int64_t user = ToInt(call.Param("user_id"));
    // Both the chat and the user must exist; this holds for removing as well as for adding.
    if (chat == chats_.end() || !users_.count(user)) {
        error = 100;
        return {};
    }
    std::vector<int64_t> &members = chat->second.Members;
    const auto at = std::find(members.begin(), members.end(), user);
    // Adding someone already there or removing someone absent leaves the list alone and still
    // answers 1, so no member is listed twice.
    if (call.Method == "messages.addChatUser" && at == members.end())
        members.push_back(user);
    else if (call.Method == "messages.removeChatUser" && at != members.end())
        members.erase(at);
    return "1";
}

std::string ServiceDouble::AppsGet(const ServiceCall &call) const
{
    std::vector<std::string> items;
    for (int64_t id : IdList(call.Param("app_ids"))) {
        const auto found = apps_.find(id);
        // Unknown ids are left out, so the count can be lower than the number of ids asked for.
        if (found != apps_.end())
            items.push_back(BuildJson([&](Writer &w) {
                w.StartObject();
                w.Key("id");
                w.Int64(id);
                w.Key("title");
                String(w, found->second);
                w.EndObject();
            }));
    }
    return Counted(items);
}

// A new video of the account, waiting for its file at the returned address.
std::string ServiceDouble::VideoSave(const ServiceCall &call)
{
    const int64_t id = ++nextVideoId_;
    // The video starts as not uploaded, which VideoGet reports as still processing.
    videos_[id] = {call.Param("name"), false};
    return BuildJson([&](Writer &w) {
        w.StartObject();
        w.Key("upload_url");
        String(w, "https://pu.vk.com/upload/video?video_id=" + std::to_string(id));
        w.Key("video_id");
        w.Int64(id);
        w.Key("owner_id");
        w.Int64(self_.Id);
        w.Key("title");
        String(w, call.Param("name"));
        w.Key("access_key");
        // The access key is derived from the id, so VideoGet can check it without storing it:
        // video 3 has the key vk3.
        String(w, "vk" + std::to_string(id));
        w.EndObject();
    });
}

// "videos": owner_id_id with the access key, comma-separated; only the account's own.
std::string ServiceDouble::VideoGet(const ServiceCall &call) const
{
    std::vector<std::string> items;
    for (const std::string &name : Split(call.Param("videos"), ',')) {
        const std::vector<std::string> parts = Split(name, '_');
        // A name with fewer than two parts becomes id 0. As long as no video has that id, the
        // lookup fails before parts[0] is read below.
        const int64_t id = parts.size() >= 2 ? ToInt(parts[1]) : 0;
        const auto found = videos_.find(id);
        // For account 10, both 10_3 and 10_3_vk3 find video 3, while 10_3_vk4 and 11_3 are
        // skipped. The key may be left out, but if it is given it must match.
        if (found == videos_.end() || ToInt(parts[0]) != self_.Id ||
            (parts.size() == 3 && parts[2] != "vk" + std::to_string(id)))
            continue;
        const std::string url = "https://sun1.userapi.com/pics/" + std::to_string(id);
        items.push_back(BuildJson([&](Writer &w) {
            w.StartObject();
            w.Key("id");
            w.Int64(id);
            w.Key("owner_id");
            w.Int64(self_.Id);
            w.Key("title");
            String(w, found->second.Title);
            w.Key("duration");
            w.Int(0);
            w.Key("access_key");
            String(w, "vk" + std::to_string(id));
            w.Key("photo_130");
            String(w, url);
            w.Key("processing");
            w.Int(found->second.Uploaded ? 0 : 1);
            // The member is absent, not empty, until the upload is done, in step with "processing"
            // going from 1 to 0.
            if (found->second.Uploaded) {
                w.Key("files");
                w.StartObject();
                w.Key("mp4_720");
                String(w, url);
                w.EndObject();
            }
            w.EndObject();
        }));
    }
    return Counted(items);
}

// Turns a name such as up3 into the one-based number 3, so that 0 is free to mean no such upload.
// Names without the prefix give 0, as do numbers past the end; a negative number becomes a huge
// size_t and falls under the same test.
size_t ServiceDouble::UploadNamed(const std::string &name) const
{
    const size_t index = name.rfind("up", 0) == 0 ? size_t(ToInt(name.substr(2))) : 0;
    return index <= uploads_.size() ? index : 0;
}

std::string ServiceDouble::AudioSave(const ServiceCall &call, int &error)
{
    const size_t index = UploadNamed(call.Param("audio"));
    // The zero test must come first, since index - 1 would wrap round. Name, hash and server must
    // all belong to the same upload.
    if (index == 0 || uploads_[index - 1].Hash != call.Param("hash") ||
        std::to_string(uploads_[index - 1].Server) != call.Param("server")) {
        error = 100;
        return {};
    }
    const int64_t id = ++nextAudioId_;
    // The bytes are stored under the same id that ends the "url" below, so the two must change
    // together.
    pictures_[std::to_string(id)] = uploads_[index - 1].File.Data;
    return BuildJson([&](Writer &w) {
        w.StartObject();
        w.Key("id");
        w.Int64(id);
        w.Key("owner_id");
        w.Int64(self_.Id);
        w.Key("artist");
        w.String("");
        w.Key("title");
        String(w, uploads_[index - 1].File.FileName);
        w.Key("duration");
        w.Int(0);
        w.Key("url");
        String(w, "https://sun1.userapi.com/pics/" + std::to_string(id));
        w.EndObject();
    });
}

// Sends the code again for the two-factor check that is waiting.
std::string ServiceDouble::ValidatePhone(const ServiceCall &call, int &error) const
{
    // There must be a code waiting and the sid must name this account: account 10 expects 2fa_10.
    // The waiting code is not replaced, so it stays the one to enter.
    if (twoFactorCode_.empty() || call.Param("sid") != "2fa_" + std::to_string(self_.Id)) {
        error = 100;
        return {};
    }
    return "1";
}

} // namespace torva::test
