#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

struct TStickerInfo {
    int32_t Id = 0;
    int32_t Flags = 0; // 4: the picture is downloaded

    bool operator==(const TStickerInfo &) const = default;
};

// One sticker pack; Id -1 is the pack of recently used stickers.
struct TStickerPack {
    int32_t Id = 0;
    QString Title;
    QString BaseUrl;         // of the pack's thumbnails
    QString StickersBaseUrl; // of its sticker pictures
    int32_t Flags = 0;       // 2: the thumbnail is downloaded
    std::vector<TStickerInfo> Stickers;

    bool operator==(const TStickerPack &) const = default;
};

// What one sticker answer may hold: the picker makes a tab of every pack and a cell of every
// sticker, and the answer is the service's, not ours.
inline constexpr size_t kMaxStickerPacks = 500;
inline constexpr size_t kMaxPackStickers = 1000;

// What the answer parser needs of the sticker manager.
class TClientStickers
{
public:
    virtual ~TClientStickers() = default;
    virtual void Clear(bool notify) = 0;
    // The pack with that id, appended when absent.
    virtual TStickerPack *GetPackOrAdd(int32_t packId) = 0;
    // Called after every sticker answer, also one that failed halfway.
    virtual void PacksLoaded() = 0;
};
