/*
 * Keeps the pictures of peers and the default pictures in three atlases, one for each size, with a
 * slot per picture that holds its rectangles by DPI step. GetAvatar queues a job when a peer has
 * no slot; the finished job comes back through AvatarDone, which places the pictures, fills the
 * slot and announces the peer. When the photo file was missing, the store is told instead, and
 * PollPhotos requests downloads for the rows the store hands it. Failed holds peers whose pictures
 * could not be used, so that GetAvatar doesn't queue them again.
 */
#include "render/avatars.h"

#include "client/exchanger.h"
#include "client/https_man.h"
#include "controls/skin.h"
#include "foundation/dpi_metrics.h"
#include "foundation/log.h"
#include "foundation/message_bus.h"
#include "foundation/paths.h"
#include "foundation/picture_files.h"
#include "foundation/text_utils.h"
#include "foundation/time_utils.h"
#include "foundation/timers.h"
#include "foundation/vk_constants.h"
#include "foundation/work_record.h"
#include "platform/canvas.h"
#include "platform/png_image.h"
#include "store/base_sql.h"

#include <QFileInfo>

#include <algorithm>

TVeltoAvatars *VeltoAvatars = nullptr;

namespace
{

constexpr uint32_t kFirstPollMs = 50;
constexpr uint32_t kPollMs = 1000;
constexpr uint32_t kQuietPollMs = 20000;
constexpr int32_t kQuietRetrySec = 20;
// Polling slows down once nothing is pending this long after the session became ready.
constexpr int64_t kQuietAfterSec = 180;
constexpr int32_t kPhotosPerTick = 5;

const QString kToastKey = QStringLiteral("com.torva.messenger");

QRect *RectsOf(TAvatarSlot &slot, size_t size)
{
    // Index 0 is the big picture; the picture array in AvatarDone and Atlases follow the same
    // order of big, middle, small.
    return size == 1 ? slot.Mid : size == 2 ? slot.Small : slot.Big;
}

const QRect *RectsOf(const TAvatarSlot &slot, size_t size)
{
    return RectsOf(const_cast<TAvatarSlot &>(slot), size);
}

} // namespace

TPhotoBitmap::TPhotoBitmap() : TRowAtlas(kRowBreak) {}

// Widths double up to the row break, heights grow by half: a session's worth of avatars costs a
// handful of copies.
QRect TPhotoBitmap::place(int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0)
        return {};
    const QPoint corner = nextCorner();
    // The sums are made in 64 bits, so the comparison with the limit can't be upset by a 32-bit
    // overflow.
    const int64_t right = int64_t(corner.x()) + width;
    const int64_t bottom = int64_t(corner.y()) + height;
    if (right > kMaxPictureSide || bottom > kMaxPictureSide) {
        WriteErrorLog(QStringLiteral("Avatar atlas is full"));
        return {};
    }
    const int32_t newWidth = std::max(atlasWidth(), int32_t(right));
    const int32_t newHeight = std::max(atlasHeight(), int32_t(bottom));
    if (!grow(newWidth, newHeight, std::min(this->width() * 2, kRowBreak))) {
        WriteErrorLog(
            QStringLiteral("Avatar atlas can't grow to %1 x %2").arg(newWidth).arg(newHeight));
        return {};
    }
    const QRect area(corner, QSize(width, height));
    commit(area);
    return area;
}

TVeltoAvatars::TVeltoAvatars(TMultiTimers &timers) : Timers(timers)
{
    PollTimer_ = Timers.Add([this](TMultiTimers *) { PollPhotos(); }, kFirstPollMs);
    Man_ = std::make_unique<TAvatarsMan>();
    Man_->OnDone = [this](TAvatarsMan *, const TAvatarResult &result) { AvatarDone(result); };
    RenderDefaults();
}

TVeltoAvatars::~TVeltoAvatars()
{
    Timers.Remove(PollTimer_);
    // OnDone captures this, so the manager goes while the slots and atlases that the handler
    // writes to still exist.
    Man_.reset();
}

void TVeltoAvatars::Reset()
{
    // Jobs of the previous account must not come back into the new one.
    Man_->ClearQueue();
    // Slots are emptied before the atlases are replaced, so a slot pointer held elsewhere draws
    // nothing rather than an area of the new atlas. Peers are announced only after that, when a
    // lookup no longer finds the old pictures.
    const QList<int64_t> peers = ClearSlots();
    for (TAvatarSlot &slot : Defaults)
        ClearSlot(slot);
    for (TPhotoBitmap &atlas : Atlases)
        atlas = TPhotoBitmap();
    Failed.clear();
    AccData.OwnAvatar = nullptr;
    for (int64_t peerId : peers)
        AnnounceAvatar(peerId);
    RenderDefaults();
}

TAvatarSlot *TVeltoAvatars::GetAvatar(int64_t peerId)
{
    if (TAvatarSlot *slot = FindAvatar(peerId))
        return slot;
    // The answer is null until the job is done, and AvatarDone announces the peer then. A peer in
    // Failed queues nothing here until RequestAvatar or Reset takes it out.
    if (!Failed.contains(peerId))
        Man_->AddJob(peerId, 0, nullptr);
    return nullptr;
}

TAvatarSlot *TVeltoAvatars::FindAvatar(int64_t peerId) const
{
    return Lookup.value(peerId, nullptr);
}

void TVeltoAvatars::RequestAvatar(int64_t peerId)
{
    Failed.remove(peerId);
    Man_->AddJob(peerId, 0, nullptr);
}

void TVeltoAvatars::RemoveAvatar(int64_t peerId)
{
    // The slot object isn't freed here, only emptied, so a pointer to it held elsewhere draws
    // nothing.
    TAvatarSlot *slot = Lookup.take(peerId);
    if (slot == nullptr)
        return;
    ClearSlot(*slot);
    AnnounceAvatar(peerId);
}

int32_t TVeltoAvatars::PlaceholderIndex(int64_t peerId)
{
    // The low two bits pick one of four, for negative ids too: 6 gives 3, and -5, whose low bits
    // are 11, gives 4. Defaults[0] is the user picture, so the chat pictures sit at 1 to 4.
    return int32_t(peerId & 3) + 1;
}

TAvatarSlot *TVeltoAvatars::GetChatPlaceholder(int64_t peerId)
{
    return &Defaults[size_t(PlaceholderIndex(peerId))];
}

void TVeltoAvatars::DrawAvatar(Canvas &canvas, const QRect &dest, const TAvatarSlot *slot,
                               uint8_t size, uint8_t alpha) const
{
    if (slot == nullptr)
        return;
    const size_t index = AtlasIndex(size);
    // The slot may have no picture for the current DPI step, for instance when it was filled for
    // another one; nothing is drawn then.
    const QRect source = RectsOf(*slot, index)[DpiClass()];
    if (source.isEmpty())
        return;
    AlphaBlendRect(canvas, dest, Atlases[index], source, alpha, kBlendPixelAlpha);
}

QString TVeltoAvatars::GetToastImage(int64_t peerId) const
{
    const TMirnSkin *skin = MirnSkin;
    QString key = kToastKey;
    const TSkinRect *element = nullptr;
    if (peerId == 0) {
        element = skin ? &skin->AppLogo : nullptr;
    } else if (IsChatPeer(peerId)) {
        const int32_t index = PlaceholderIndex(peerId);
        key += QString::number(index);
        element = skin ? &skin->DefaultChatAvatar[index - 1] : nullptr;
    } else {
        key += QStringLiteral("Torva");
        element = skin ? &skin->DefaultUserAvatar : nullptr;
    }
    // The path is returned even when no picture could be written, so it is no proof that the file
    // exists.
    const QString path = GetPhotoCachePath(key);
    if (QFileInfo::exists(path) || element == nullptr)
        return path;
    // Toasts get the largest picture whatever this screen's DPI.
    const QRect source = element->Rects[kSkinDpiSteps - 1];
    const TSkinBitmap *atlas = skin->GetLargeAtlas();
    // Without the picture no file is written: a blank one would be reused for ever.
    if (source.isEmpty() || atlas == nullptr || atlas->empty())
        return path;
    Bitmap picture(source.width(), source.height(), pf24bit);
    // The 24-bit picture has no alpha, so it starts out white and the transparent parts of the
    // element show white.
    std::memset(picture.bits(), 0xFF, picture.byteCount());
    {
        Canvas canvas(picture);
        AlphaBlendRect(canvas, QRect(QPoint(0, 0), source.size()), *atlas, source, 255,
                       kBlendPixelAlpha);
    }
    PngImage png;
    if (!png.assign(picture) || !SaveStreamToFile(path, png.save()))
        WriteErrorLog(QStringLiteral("Can't write the toast picture ") + path);
    return path;
}

void TVeltoAvatars::StartPolling()
{
    RetryInterval_ = 1;
    Timers.SetInterval(PollTimer_, kFirstPollMs);
    if (!Timers.IsEnabled(PollTimer_))
        Timers.Enable(PollTimer_, true);
}

void TVeltoAvatars::StopPolling()
{
    if (Timers.IsEnabled(PollTimer_))
        Timers.Enable(PollTimer_, false);
}

void TVeltoAvatars::AvatarDone(const TAvatarResult &result)
{
    const TAvatarInfo &info = result.Job;
    // Kind - 1 indexes Defaults and DpiStep one of four rectangles per size, so values outside
    // these ranges are dropped.
    if (info.Kind > Defaults.size() || result.DpiStep < 0 || result.DpiStep > 3)
        return;
    const int64_t peerId = info.PeerId;
    if (!result.Success) {
        if (info.Kind != 0)
            return;
        // A file that can't be used would only be downloaded and refused again: leave the
        // placeholder until a fresh download is handed in. A missing file is downloaded.
        if (result.Undecodable)
            Failed.insert(peerId);
        // The last argument is false for a peer in Failed, including one added just above, and
        // true when the file was merely missing.
        if (BaseSQL != nullptr)
            BaseSQL->SetPhotoPending(peerId, nullptr, !Failed.contains(peerId));
        return;
    }

    TAvatarSlot *found = info.Kind == 0 ? FindAvatar(peerId) : nullptr;
    TAvatarSlot *slot = info.Kind == 0 ? found : &Defaults[info.Kind - 1];
    const Bitmap *pictures[3] = {&result.Big, &result.Mid, &result.Small};
    QRect areas[3];
    for (size_t size = 0; size < 3; ++size) {
        const Bitmap &picture = *pictures[size];
        const QRect current = found ? RectsOf(*found, size)[result.DpiStep] : QRect();
        // An area of the same size is reused, so a peer's new photo overwrites the old pixels and
        // takes no more atlas space. For default pictures found is null, so they are placed anew
        // each time.
        if (found && current.width() == picture.width() && current.height() == picture.height())
            areas[size] = current;
        else
            areas[size] = Atlases[size].place(picture.width(), picture.height());
        // The three sizes are written together or not at all.
        if (areas[size].isEmpty()) {
            if (info.Kind == 0)
                Failed.insert(peerId);
            return;
        }
    }
    if (slot == nullptr) {
        // Lookup keeps this address, so the elements of Slots must not move while they are listed
        // there.
        slot = &Slots.emplace_back();
        Lookup.insert(peerId, slot);
    }
    slot->PeerId = peerId;
    for (size_t size = 0; size < 3; ++size) {
        Atlases[size].put(areas[size], *pictures[size]);
        RectsOf(*slot, size)[result.DpiStep] = areas[size];
    }

    if (info.Kind != 0) {
        PostToMainWnd(AM_DEFAULTAVATARSCHANGED, 0);
        return;
    }
    if (Exchanger != nullptr)
        Exchanger->UpdatePeerPhoto(peerId, info.Url);
    AnnounceAvatar(peerId);
}

void TVeltoAvatars::PollPhotos()
{
    // Each tick first returns to one second, and an empty list after the quiet time sets 20
    // seconds again. A photo found while polling slowly thus brings the quick polling back.
    if (Timers.GetInterval(PollTimer_) != kPollMs)
        Timers.SetInterval(PollTimer_, kPollMs);
    std::vector<TPeerPhotoVK> list;
    if (BaseSQL != nullptr)
        BaseSQL->LoadPhotoUpdates(list, kPhotosPerTick, RetryInterval_);
    if (list.empty()) {
        if (VeltoWork.SessionReady && UnixNow() - VeltoWork.SessionStart > kQuietAfterSec) {
            Timers.SetInterval(PollTimer_, kQuietPollMs);
            RetryInterval_ = kQuietRetrySec;
        } else {
            RetryInterval_ = 1;
        }
        if (!Timers.IsEnabled(PollTimer_))
            Timers.Enable(PollTimer_, true);
        return;
    }
    // BaseSQL can't be null here, since the list stays empty without it.
    BaseSQL->SetPhotoRequested(list);
    std::vector<TPeerPhotoVK> unusable;
    for (const TPeerPhotoVK &row : list) {
        if (row.Url.isEmpty() || !IsHttpUrl(row.Url))
            unusable.push_back(row);
        else if (HttpsMan != nullptr)
            HttpsMan->AddImageRequest(kImageAvatar, row.PeerId, row.Url,
                                      rfSaveToCache | rfCacheFirst, 0);
    }
    // Rows without an http address can't be downloaded; they go back to the store with the same
    // false flag that AvatarDone gives for refused files.
    if (!unusable.empty())
        BaseSQL->SetPhotoPending(0, &unusable, false);
}

void TVeltoAvatars::RenderDefaults()
{
    const TMirnSkin *skin = MirnSkin;
    if (skin == nullptr)
        return;
    RenderDefault(skin->DefaultUserAvatar, 1);
    // Chat pictures take kinds 2 to 5: DefaultChatAvatar[2] is kind 4 and lands in Defaults[3],
    // the slot that a placeholder index of 3 selects.
    for (uint8_t i = 0; i < 4; ++i)
        RenderDefault(skin->DefaultChatAvatar[i], uint8_t(i + 2));
}

void TVeltoAvatars::RenderDefault(const TSkinRect &element, uint8_t kind)
{
    if (MirnSkin->GetSkinRect(&element).isEmpty())
        return;
    Man_->AddJob(0, kind, &element);
}

void TVeltoAvatars::ClearSlot(TAvatarSlot &slot)
{
    for (int step = 0; step < 4; ++step) {
        slot.Big[step] = QRect();
        slot.Mid[step] = QRect();
        slot.Small[step] = QRect();
    }
}

QList<int64_t> TVeltoAvatars::ClearSlots()
{
    QList<int64_t> peers;
    for (auto it = Lookup.cbegin(); it != Lookup.cend(); ++it) {
        ClearSlot(*it.value());
        peers.append(it.key());
    }
    Lookup.clear();
    return peers;
}

void TVeltoAvatars::AnnounceAvatar(int64_t peerId)
{
    // The message itself doesn't name the peer, so MsgPeer must be set before it is sent.
    VeltoWork.MsgPeer = peerId;
    SendToMainWnd(AM_AVATARCHANGED, 0);
}
