/*
 * Keeps the sticker packs and builds the addresses of their images. RefreshIfOld asks the service
 * for the packs, and PacksLoaded stamps the time and requests the thumbnails. Image requests carry
 * pack and sticker ids, by which ImageLoaded finds the entry again, flags it and tells the main
 * window. The pack kRecentPackId holds copies that AddRecent keeps newest first, so the search for
 * a sticker's own pack passes over it.
 */
#include "client/sticker_man.h"

#include "client/https_man.h"
#include "client/methods_vk.h"
#include "foundation/dpi_metrics.h"
#include "foundation/lang_strings.h"
#include "foundation/message_bus.h"
#include "foundation/message_ops.h"
#include "foundation/message_records.h"
#include "foundation/service_records.h"
#include "foundation/time_utils.h"
#include "foundation/work_record.h"

#include <algorithm>
#include <array>
#include <climits>

namespace
{

constexpr uint16_t kRecentTitleText = 334;

// Side of a sticker cell in the picker and of a pack thumbnail, by DPI class.
constexpr std::array<int32_t, 4> kPickerSizes{64, 128, 128, 128};
constexpr std::array<int32_t, 4> kThumbSizes{34, 44, 51, 68};

QString sizedName(int32_t size, const char *suffix)
{
    return QString::number(size) + QLatin1StringView(suffix);
}

} // namespace

// The pointer leads into Packs itself, so it must not be kept across Clear.
TStickerPack *TStickerMan::GetPackOrAdd(int32_t packId)
{
    if (TStickerPack *pack = FindPack(packId))
        return pack;
    TStickerPack &pack = Packs.emplace_back();
    pack.Id = packId;
    if (packId == kRecentPackId)
        pack.Title = LangText(kRecentTitleText);
    return &pack;
}

TStickerPack *TStickerMan::FindPack(int32_t packId)
{
    const auto it = std::find_if(Packs.begin(), Packs.end(),
                                 [packId](const TStickerPack &p) { return p.Id == packId; });
    return it == Packs.end() ? nullptr : &*it;
}

TStickerInfo *TStickerMan::FindSticker(TStickerPack &pack, int32_t stickerId)
{
    const auto it = std::find_if(pack.Stickers.begin(), pack.Stickers.end(),
                                 [stickerId](const TStickerInfo &s) { return s.Id == stickerId; });
    return it == pack.Stickers.end() ? nullptr : &*it;
}

TStickerPack *TStickerMan::FindPackOfSticker(int32_t stickerId)
{
    for (TStickerPack &pack : Packs) {
        // A match among the recent copies would make MakeStickerAttach give kRecentPackId as the
        // product instead of the real pack.
        if (pack.Id != kRecentPackId && FindSticker(pack, stickerId))
            return &pack;
    }
    return nullptr;
}

void TStickerMan::Clear(bool notify)
{
    Packs.clear();
    // A quiet clear drops only the packs: the load time and the cached images stay.
    if (!notify)
        return;
    // Zero makes the last load look long past, so RefreshIfOld asks again once the session is
    // ready.
    LastRefresh = 0;
    ImageCache.Clear();
    PostToMainWnd(AM_STICKERPACKSCHANGED, 0);
}

void TStickerMan::PacksLoaded()
{
    LastRefresh = UnixNow();
    RequestPackThumbs();
    SendToMainWnd(AM_STICKERPACKSCHANGED, 0);
}

void TStickerMan::RefreshIfOld()
{
    if (!VeltoWork.SessionReady)
        return;
    const int64_t now = UnixNow();
    // A load stamped in the future means the clock was set back since: waiting for the clock to
    // catch up could keep the packs stale for days.
    if (now - LastRefresh > kRefreshAfter || now < LastRefresh)
        TMethodsVK::ExecuteGetStickers();
}

void TStickerMan::AddRecent(const TStickerInfo &sticker)
{
    TStickerPack *recent = FindPack(kRecentPackId);
    if (!recent)
        return;
    // The caller may pass an entry of the recent pack itself, which the erase would move.
    const TStickerInfo added = sticker;
    std::vector<TStickerInfo> &list = recent->Stickers;
    // Removing the old copy first keeps each id single: with 5, 7, 9 in the list, using 9 gives 9,
    // 5, 7.
    std::erase_if(list, [&added](const TStickerInfo &s) { return s.Id == added.Id; });
    list.insert(list.begin(), added);
    // New entries go in at the front, so the cut drops those used longest ago.
    if (list.size() > kMaxRecent)
        list.resize(kMaxRecent);
}

void TStickerMan::RequestStickerImages(const TStickerPack &pack)
{
    if (pack.StickersBaseUrl.isEmpty() || !HttpsMan)
        return;
    for (const TStickerInfo &sticker : pack.Stickers) {
        // The flag is set when the image arrives, not here, so a second call before that passes
        // the same stickers to HttpsMan again.
        if (!(sticker.Flags & kImageLoaded))
            HttpsMan->AddImageRequest(kImageSticker, pack.Id, GetStickerUrl(pack, sticker.Id),
                                      kStickerImageFlags, sticker.Id);
    }
}

void TStickerMan::RequestPackThumbs()
{
    if (!HttpsMan)
        return;
    for (const TStickerPack &pack : Packs) {
        const QString url = GetPackThumbUrl(pack);
        if (!url.isEmpty())
            HttpsMan->AddImageRequest(kImagePackIcon, pack.Id, url, kPackThumbFlags, 0);
    }
}

void TStickerMan::ImageLoaded(int32_t tag, int32_t packId, int64_t stickerId)
{
    // Packs may have been cleared since the request; looking the pack up by id lets a late image
    // be dropped without harm.
    TStickerPack *pack = FindPack(packId);
    if (!pack)
        return;
    if (tag == kImagePackIcon) {
        pack->Flags |= kThumbLoaded;
        PostToMainWnd(AM_PACKICONLOADED, 0);
        return;
    }
    // Compared at full width: a cut-down id could name another sticker.
    if (tag != kImageSticker || stickerId < INT32_MIN || stickerId > INT32_MAX)
        return;
    TStickerInfo *sticker = FindSticker(*pack, int32_t(stickerId));
    if (!sticker)
        return;
    sticker->Flags |= kImageLoaded;
    // The message itself carries only 0, so the ids must be in place before it is sent.
    VeltoWork.MsgParam = packId;
    VeltoWork.MsgPeer = stickerId;
    SendToMainWnd(AM_STICKERLOADED, 0);
}

bool TStickerMan::MakeStickerAttach(int32_t stickerId, TAttachSticker &attach)
{
    // Reset first, so that a caller who gets false holds an empty attachment.
    attach = TAttachSticker();
    const TStickerPack *pack = FindPackOfSticker(stickerId);
    if (!pack)
        return false;
    attach.Id = stickerId;
    attach.ProductId = pack->Id;
    attach.Width = attach.Height = MediaMaxWidth(kMsgAttachSticker);
    const QString base = StickerBaseUrl(*pack, stickerId);
    // A pack without a base address still gives a valid attachment, with its photo addresses left
    // empty.
    if (!base.isEmpty()) {
        // For sticker 12 this ends in "12/64b.png"; the picker's own images, from GetStickerUrl,
        // lack the "b".
        attach.Photo64 = base + sizedName(64, "b.png");
        attach.Photo128 = base + sizedName(128, "b.png");
        attach.Photo256 = base + sizedName(256, "b.png");
        attach.Photo352 = base + sizedName(352, "b.png");
        attach.Photo512 = base + sizedName(512, "b.png");
    }
    return true;
}

QString TStickerMan::StickerBaseUrl(const TStickerPack &pack, int32_t stickerId)
{
    if (pack.StickersBaseUrl.isEmpty())
        return QString();
    return pack.StickersBaseUrl + QString::number(stickerId) + QLatin1Char('/');
}

QString TStickerMan::GetStickerUrl(const TStickerPack &pack, int32_t stickerId)
{
    const QString base = StickerBaseUrl(pack, stickerId);
    // DpiClass must lie in 0 to 3, as it indexes the table unchecked; class 1 gives "128.png" here
    // and "thumb_44.png" for a pack.
    return base.isEmpty() ? base : base + sizedName(kPickerSizes[size_t(DpiClass())], ".png");
}

QString TStickerMan::GetPackThumbUrl(const TStickerPack &pack)
{
    if (pack.BaseUrl.isEmpty())
        return QString();
    return pack.BaseUrl + QStringLiteral("thumb_") +
           sizedName(kThumbSizes[size_t(DpiClass())], ".png");
}
