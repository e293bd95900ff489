#pragma once

#include "client/bitmap_cache.h"
#include "client/sticker_records.h"

#include <QString>

#include <cstdint>
#include <deque>

struct TAttachSticker;

// The user's sticker packs as the last sticker answer listed them, the recently used stickers as
// a pack of their own, the addresses of their pictures for the screen's density and the pictures
// downloaded so far. The answer parser fills it, the picker reads it and asks for pictures, the
// send queue builds sticker attachments from it. Main thread only.
class TStickerMan : public TClientStickers
{
public:
    static constexpr int32_t kRecentPackId = -1;
    static constexpr size_t kMaxRecent = 40;
    // Seconds after a complete load before RefreshIfOld asks again.
    static constexpr int64_t kRefreshAfter = 1800;
    static constexpr uint32_t kStickerImageFlags = 15;
    static constexpr uint32_t kPackThumbFlags = 7;
    // TStickerPack.Flags and TStickerInfo.Flags.
    static constexpr int32_t kThumbLoaded = 2;
    static constexpr int32_t kImageLoaded = 4;

    TStickerMan() = default;
    TStickerMan(const TStickerMan &) = delete;
    TStickerMan &operator=(const TStickerMan &) = delete;

    // Unix seconds of the last complete load; 0 makes the next RefreshIfOld ask.
    int64_t LastRefresh = 0;
    // In answer order. A deque, so that the pack pointers handed out stay valid while the parser
    // appends more packs; Clear invalidates them all.
    std::deque<TStickerPack> Packs;
    // Downloaded sticker pictures and pack thumbnails by address.
    TBitmapCache ImageCache;

    // A new recent pack is titled with the interface's text for it.
    TStickerPack *GetPackOrAdd(int32_t packId) override;
    TStickerPack *FindPack(int32_t packId);
    static TStickerInfo *FindSticker(TStickerPack &pack, int32_t stickerId);
    // The first pack holding the sticker other than the recent pack, which is no pack of its
    // own and can't be named in an attachment.
    TStickerPack *FindPackOfSticker(int32_t stickerId);

    // With notify (sign-in, sign-out) the refresh time and the pictures go too and the main
    // window is told; the parser clears without notice before reading a new list.
    void Clear(bool notify) override;
    void PacksLoaded() override;
    // While signed in, asks for the packs again once the last load is too old.
    void RefreshIfOld();
    void ResetRefreshTime() { LastRefresh = 0; }

    // Moves the sticker to the front of the recent pack, keeping at most kMaxRecent; nothing
    // while there is no recent pack.
    void AddRecent(const TStickerInfo &sticker);
    // Asks for the picker pictures of the pack's stickers not yet downloaded.
    void RequestStickerImages(const TStickerPack &pack);
    void RequestPackThumbs();
    // After the shell has put a downloaded picture into ImageCache: marks it and tells the main
    // window.
    void ImageLoaded(int32_t tag, int32_t packId, int64_t stickerId);
    // False, with attach empty, when no pack other than the recent one holds the sticker.
    bool MakeStickerAttach(int32_t stickerId, TAttachSticker &attach);

    // The pictures' addresses; empty when the pack has no base address for them.
    static QString StickerBaseUrl(const TStickerPack &pack, int32_t stickerId);
    static QString GetStickerUrl(const TStickerPack &pack, int32_t stickerId);
    static QString GetPackThumbUrl(const TStickerPack &pack);
};
