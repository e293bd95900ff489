#pragma once

#include "foundation/render_records.h"
#include "controls/row_atlas.h"
#include "platform/bitmap.h"
#include "render/avatars_man.h"

#include <QHash>
#include <QRect>
#include <QSet>
#include <QString>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>

class Canvas;
class TMultiTimers;
struct TSkinRect;

// One atlas of avatar pictures. Rows break past 11,000 pixels; the atlas only grows, by copying
// into a larger bitmap with room to spare, up to the largest picture side there is.
class TPhotoBitmap : public TRowAtlas
{
public:
    static constexpr int32_t kRowBreak = 11000;

    TPhotoBitmap();

    // Reserves a new area of that size; an empty rect, with nothing changed, when the bitmap
    // can't grow to hold it.
    QRect place(int32_t width, int32_t height);
    // Copies a 32-bit picture of the area's size into the area, alpha included.
    bool put(const QRect &area, const Bitmap &picture) { return copyIn(area, picture); }
};

// The picture of every peer the interface shows, in three sizes (0 big, 1 middle, 2 small), each
// size packed into its own atlas, and five default pictures rendered from the skin. It polls the
// store for photos to download, asks the request manager for them and has the worker make the
// pictures. Main thread only.
//
// Slots handed out stay valid until the object is destroyed: a removed or reset avatar only loses
// its pictures (it then draws nothing) and the main window is told to look it up again.
class TVeltoAvatars
{
public:
    // The skin must be loaded: the default pictures are rendered from it.
    explicit TVeltoAvatars(TMultiTimers &timers);
    ~TVeltoAvatars();
    TVeltoAvatars(const TVeltoAvatars &) = delete;
    TVeltoAvatars &operator=(const TVeltoAvatars &) = delete;

    // Back to the created state for another account: every slot emptied and forgotten, fresh
    // atlases, the default pictures queued again. Polling is left as it is.
    void Reset();

    // The peer's slot; when it has none, its photo is queued for loading and nullptr returned.
    TAvatarSlot *GetAvatar(int64_t peerId);
    TAvatarSlot *FindAvatar(int64_t peerId) const;
    // Loads the peer's photo again, with or without a slot: after a download.
    void RequestAvatar(int64_t peerId);
    // Forgets the peer's picture: its slot draws nothing from now on and holders are told.
    void RemoveAvatar(int64_t peerId);

    // 1..4 from the two low bits of the id.
    static int32_t PlaceholderIndex(int64_t peerId);
    TAvatarSlot *GetChatPlaceholder(int64_t peerId);
    TAvatarSlot *UserPlaceholder() { return &Defaults[0]; }

    // Blends the slot's picture of Size (0 big, 1 middle, 2 small) at the current DPI class into
    // Dest, stretched to it; nothing for a null slot or an empty picture.
    void DrawAvatar(Canvas &canvas, const QRect &dest, const TAvatarSlot *slot, uint8_t size,
                    uint8_t alpha) const;

    // A PNG file in the photo cache for system toasts of the peer (0: the program's own); its
    // path, which names no file when the skin can't draw the picture.
    QString GetToastImage(int64_t peerId) const;

    void StartPolling();
    void StopPolling();
    // One tick of the polling timer: queues the downloads of up to five pending photos.
    void PollPhotos();

    const TPhotoBitmap &Atlas(uint8_t size) const { return Atlases[AtlasIndex(size)]; }
    int32_t RetryInterval() const { return RetryInterval_; }
    int64_t PollTimer() const { return PollTimer_; }
    TAvatarsMan &Man() { return *Man_; }

private:
    static size_t AtlasIndex(uint8_t size) { return size == 1 || size == 2 ? size : 0; }

    void AvatarDone(const TAvatarResult &result);
    void RenderDefaults();
    void RenderDefault(const TSkinRect &element, uint8_t kind);
    void ClearSlot(TAvatarSlot &slot);
    // Empties every slot and the lookup, and returns the peers that had one.
    QList<int64_t> ClearSlots();
    // Tells the main window that the peer's picture changed.
    static void AnnounceAvatar(int64_t peerId);

    TMultiTimers &Timers;
    std::unique_ptr<TAvatarsMan> Man_;
    std::array<TPhotoBitmap, 3> Atlases;
    // 0 the user placeholder, 1..4 the chat placeholders; job kind = index + 1.
    std::array<TAvatarSlot, 5> Defaults;
    // Never shrinks before destruction, and a deque never moves its elements.
    std::deque<TAvatarSlot> Slots;
    QHash<int64_t, TAvatarSlot *> Lookup;
    // Peers whose photo file could not be used in this session: no more loads until a fresh
    // download of it is handed in.
    QSet<int64_t> Failed;
    int32_t RetryInterval_ = 1;
    int64_t PollTimer_ = 0;
};

// The process's avatar cache; painting code tests it for nullptr and draws nothing.
extern TVeltoAvatars *VeltoAvatars;
