/*
 * Keeps the sticker packs and recent stickers a test has set up and writes them as JSON, either as
 * the whole picker list or as a message attachment for one sticker. The two setters lock mutex_,
 * while StickerList and StickerAttachment read the same lists without locking and rely on the
 * caller for that. Picture addresses are put together from a shared root, so the base addresses in
 * the list and the names from StickerPictureName have to agree.
 */
#include "service_double.h"
#include "service_json.h"

#include <mutex>

namespace torva::test
{

using namespace service_json;

namespace
{

// Ends in a slash, so relative names can be appended directly.
constexpr char kPictureRoot[] = "https://sun1.userapi.com/pics/";

std::string StickersBase()
{
    return std::string(kPictureRoot) + "st/";
}

void WriteIds(Writer &w, const std::vector<int32_t> &ids)
{
    w.StartArray();
    for (const int32_t id : ids)
        w.Int(id);
    w.EndArray();
}

} // namespace

void ServiceDouble::AddStickerPack(const ServiceStickerPack &pack)
{
    std::lock_guard lock(mutex_);
    // Packs are listed in the order they were added, and adding one twice lists it twice.
    stickerPacks_.push_back(pack);
}

void ServiceDouble::SetRecentStickers(std::vector<int32_t> ids)
{
    std::lock_guard lock(mutex_);
    // Replaces the earlier list instead of adding to it.
    recentStickers_ = std::move(ids);
}

// The name is relative to kPictureRoot: sticker 12 at size 64 is st/12/64.png. It must begin with
// the same folder as StickersBase, to which a client adds the rest.
std::string ServiceDouble::StickerPictureName(int32_t stickerId, int size)
{
    return "st/" + std::to_string(stickerId) + "/" + std::to_string(size) + ".png";
}

std::string ServiceDouble::StickerList() const
{
    return BuildJson([this](Writer &w) {
        w.StartObject();
        w.Key("recent");
        w.StartObject();
        w.Key("base_url");
        String(w, StickersBase());
        w.Key("sticker_ids");
        // Written as set, in the same order and without checking that a pack holds these stickers.
        WriteIds(w, recentStickers_);
        w.EndObject();
        w.Key("stickers");
        w.StartObject();
        w.Key("count");
        w.Int64(int64_t(stickerPacks_.size()));
        w.Key("items");
        w.StartArray();
        for (const ServiceStickerPack &pack : stickerPacks_) {
            w.StartObject();
            w.Key("id");
            w.Int(pack.Id);
            w.Key("title");
            String(w, pack.Title);
            w.Key("base_url");
            // The pack has a folder of its own, such as pk7/ for pack 7, while its stickers share
            // one base with all other packs, being told apart by sticker id alone.
            String(w, std::string(kPictureRoot) + "pk" + std::to_string(pack.Id) + "/");
            w.Key("stickers");
            w.StartObject();
            w.Key("base_url");
            String(w, StickersBase());
            w.Key("sticker_ids");
            WriteIds(w, pack.Stickers);
            w.EndObject();
            w.EndObject();
        }
        w.EndArray();
        w.EndObject();
        w.EndObject();
    });
}

std::string ServiceDouble::StickerAttachment(int64_t stickerId) const
{
    for (const ServiceStickerPack &pack : stickerPacks_) {
        for (const int32_t id : pack.Stickers) {
            // The 32-bit id is widened for the comparison, so a larger stickerId can't match by
            // being cut short. If several packs hold the sticker, the first one added gives the
            // product_id.
            if (id != stickerId)
                continue;
            return BuildJson([&](Writer &w) {
                w.StartObject();
                w.Key("type");
                w.String("sticker");
                w.Key("sticker");
                w.StartObject();
                w.Key("id");
                w.Int(id);
                w.Key("product_id");
                w.Int(pack.Id);
                w.Key("width");
                w.Int(256);
                w.Key("height");
                w.Int(256);
                w.Key("photo_64");
                String(w, std::string(kPictureRoot) + StickerPictureName(id, 64));
                w.EndObject();
                w.EndObject();
            });
        }
    }
    // Empty text, not an empty object, tells the caller that no pack has this sticker.
    return {};
}

} // namespace torva::test
