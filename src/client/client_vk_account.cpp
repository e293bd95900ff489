/*
 * Reads the answers about the account itself: presence, mute state, sticker packs, the long-poll
 * server, the offered update and a few yes-or-no results. What they hold goes into AccData, the
 * caches or the sticker manager, and events tell the owner. Parse_GetAccInfo is the composite one:
 * it hands the parts of a single answer to the readers that also serve such answers on their own.
 * Readers of whole lists clear what was kept before they fill it, so an entry the new answer lacks
 * is gone afterwards.
 */
#include "client/client_vk.h"

#include "client/long_poll.h"
#include "foundation/message_bus.h"
#include "foundation/work_record.h"

#include <climits>

namespace
{

// Raises an event however the reader leaves.
template <class TFn> class RaiseOnExit
{
public:
    // The destructor makes the call, so an early return or an exception in the reader still raises
    // the event. An exception thrown by the callable itself would end the program, since
    // destructors are noexcept.
    explicit RaiseOnExit(TFn fn) : fn_(std::move(fn)) {}
    ~RaiseOnExit() { fn_(); }
    // A copy would raise the event a second time.
    RaiseOnExit(const RaiseOnExit &) = delete;
    RaiseOnExit &operator=(const RaiseOnExit &) = delete;

private:
    TFn fn_;
};

// "count" as a string or a number, and the object elements of "items" when there are any.
template <class TFn> void forEachCountedItem(const JsonValue &obj, TFn &&fn)
{
    // The count only opens the gate and does not bound the loop: a count of 1 with three objects
    // in "items" reads all three, while 0 reads none.
    if (obj.int64(u"count") <= 0)
        return;
    if (const JsonValue *items = obj.findArray(u"items")) {
        for (const JsonValue &item : *items) {
            if (item.isObject())
                fn(item);
        }
    }
}

} // namespace

void TClientVK::Parse_OnlineItem(const JsonValue &obj)
{
    const int64_t userId = obj.int64(u"id");
    if (userId == 0)
        return;
    TOnlineInfo info;
    info.Online = obj.int64(u"online") != 0;
    info.Mobile = obj.int64(u"online_mobile") != 0;
    info.AppId = obj.int64(u"online_app");
    if (Caches)
        Caches->SetOnline(userId, info);
}

void TClientVK::Parse_GetOnlineInfo(const JsonValue &response)
{
    // The event below is raised for an empty list too, so whoever waits for the answer learns that
    // it came.
    forEachCountedItem(response, [this](const JsonValue &item) { Parse_OnlineItem(item); });
    if (OnOnlineInfo)
        OnOnlineInfo(this);
}

void TClientVK::Parse_GetAccInfo(const JsonValue &response)
{
    // Declared before anything is read, so it fires last, after the events that the nested readers
    // raise.
    RaiseOnExit raise([this] {
        if (OnAccInfo)
            OnAccInfo(this);
    });
    // Cleared first, so an answer without "ac" leaves no user of an earlier session behind.
    AccData.User = TUserVK();
    AccData.GroupMember = false;
    if (const JsonValue *users = response.findArray(u"ac")) {
        for (const JsonValue &user : *users) {
            if (user.isObject())
                Parse_User(user, AccData.User);
        }
    }
    // Must be set before "lp" is read, because it is passed there as the notify argument: with
    // "gm" 0 the server is stored but OnLongPollServer is not raised.
    AccData.GroupMember = response.int64(u"gm") != 0;
    if (const JsonValue *reset = response.findObject(u"rc"))
        Parse_ResetInfo(*reset);
    if (const JsonValue *server = response.findObject(u"lp"))
        Parse_LongPollServer(*server, AccData.GroupMember);
    if (const JsonValue *stickers = response.findObject(u"st"))
        Parse_Stickers(*stickers);
    if (const JsonValue *silence = response.findObject(u"ps"))
        Parse_Silence(*silence);
}

void TClientVK::Parse_Stickers(const JsonValue &response)
{
    if (!Stickers)
        return;
    TClientStickers *stickers = Stickers;
    // Placed after the null check and before Clear, so once the packs are cleared PacksLoaded
    // follows on each way out, also when the answer has no list.
    RaiseOnExit loaded([stickers] { stickers->PacksLoaded(); });
    stickers->Clear(false);
    if (const JsonValue *recent = response.findObject(u"recent")) {
        // The recent stickers live in a pack of id -1, which no listed pack can take because
        // negative ids are refused below.
        if (TStickerPack *pack = stickers->GetPackOrAdd(-1))
            Parse_PackStickers(*recent, *pack);
    }
    const JsonValue *list = response.findObject(u"stickers");
    const JsonValue *items = list ? list->findArray(u"items") : nullptr;
    if (!items)
        return;
    size_t packs = 0;
    for (const JsonValue &item : *items) {
        if (!item.isObject())
            continue;
        const int64_t id = item.int64(u"id", -2);
        // A missing id reads as -2 and is dropped here. The upper bound keeps the cast below from
        // changing the value: 4294967297 would otherwise become pack 1.
        if (id < 0 || id > INT32_MAX)
            continue;
        // Counts the rows with a usable id, even one for which no pack is obtained. The recent
        // pack is not counted.
        if (++packs > kMaxStickerPacks)
            break;
        TStickerPack *pack = stickers->GetPackOrAdd(int32_t(id));
        if (!pack)
            continue;
        pack->Title = item[u"title"].trimmedText();
        pack->BaseUrl = item[u"base_url"].trimmedText();
        if (const JsonValue *packStickers = item.findObject(u"stickers"))
            Parse_PackStickers(*packStickers, *pack);
    }
}

void TClientVK::Parse_PackStickers(const JsonValue &obj, TStickerPack &pack)
{
    pack.StickersBaseUrl = obj[u"base_url"].trimmedText();
    const JsonValue *ids = obj.findArray(u"sticker_ids");
    // The base address is already set by now, so a pack without ids still has it.
    if (!ids)
        return;
    for (const JsonValue &id : *ids) {
        // Ids are appended to those the pack already holds, and the bound counts these too.
        if (pack.Stickers.size() >= kMaxPackStickers)
            break;
        if (id.type() != JsonValue::Type::Number)
            continue;
        const int32_t value = id.toInt32();
        if (value > 0)
            pack.Stickers.push_back({value, 0});
    }
}

// Within an account answer this runs before the long-poll server, stickers and mute list are read,
// so a handler of OnResetInfo still sees their earlier state.
void TClientVK::Parse_ResetInfo(const JsonValue &obj)
{
    AccData.ResetReq = obj.int64(u"reset_req") != 0;
    AccData.ResetVer = obj.int64(u"reset_ver");
    if (OnResetInfo)
        OnResetInfo(this);
}

void TClientVK::Parse_LongPollServer(const JsonValue &response, bool notify)
{
    AccData.LongPollSrv = TLongPollSrv();
    AccData.LongPollSrv.Key = response.str(u"key");
    AccData.LongPollSrv.Server = response.str(u"server");
    AccData.LongPollSrv.Ts = response.int64(u"ts");
    AccData.LongPollSrv.Pts = response.int64(u"pts");
    // A server without the service's position would be polled from where it is, passing the
    // changes since the stored position untold: it is none, as one without its address or key,
    // and the owner asks for one.
    const JsonValue *pts = response.find(u"pts");
    // Looks at the member itself because Pts alone cannot tell a missing position from a position
    // of 0, which is accepted.
    if (pts == nullptr || !pts->isNumber())
        AccData.LongPollSrv = TLongPollSrv();
    if (notify && TLongPoll::HasServer() && OnLongPollServer)
        OnLongPollServer(this);
}

void TClientVK::Parse_Silence(const JsonValue &response)
{
    // The answer replaces the whole mute list, so a peer it does not name is no longer muted.
    if (Caches)
        Caches->ClearSilence();
    forEachCountedItem(response, [this](const JsonValue &item) { Parse_SilenceItem(item); });
    // Posted once after the whole list, and for an empty one too, as clearing alone may have
    // changed what is muted.
    PostToMainWnd(AM_MUTECHANGED, 0);
}

bool TClientVK::Parse_SilenceItem(const JsonValue &obj)
{
    const int64_t peerId = obj.int64(u"peer_id");
    if (peerId == 0)
        return false;
    if (Caches)
        Caches->SetSilence(peerId, obj.int64(u"disabled_until"), uint8_t(obj.int64(u"sound")) != 0);
    return true;
}

// A zero "re" leaves the cached mute state as it was; otherwise "ps" replaces all of it, not just
// the changed peer.
void TClientVK::Parse_SetSilence(const JsonValue &response)
{
    if (uint8_t(response.int64(u"re")) == 0)
        return;
    if (const JsonValue *silence = response.findObject(u"ps"))
        Parse_Silence(*silence);
}

void TClientVK::Parse_GetVerInfo(const JsonValue &response, const TFileVerInfo &installer)
{
    TVerInfo info;
    info.Major = uint16_t(response.int64(u"maj"));
    info.Minor = uint16_t(response.int64(u"min"));
    info.Release = uint16_t(response.int64(u"rel"));
    info.Force = response.int64(u"frc") != 0;
    info.SkipSignerCheck = response.int64(u"svf") != 0;
    info.Installer = installer;
    // The record is a local, so a handler that needs it later must copy it.
    if (OnVerInfo)
        OnVerInfo(this, info);
}

void TClientVK::Parse_Join(const JsonValue &response)
{
    // The event's flag means failed, so a response of 1 gives false. The error code and text stay
    // empty because this path only sees answers without a service error.
    if (OnJoin)
        OnJoin(this, response.toInt64() == 0, 0, QString());
}

void TClientVK::Parse_OnlineState(const JsonValue &response, int32_t methodId)
{
    // A zero response raises nothing. Otherwise 101 reports online and 102 offline.
    if (response.toInt64() != 0 && OnOnlineState)
        OnOnlineState(this, methodId == 101);
}

void TClientVK::Parse_ValidatePhone(const JsonValue &response)
{
    if (OnValidatePhone)
        OnValidatePhone(this, response.toInt64() == 0);
}
