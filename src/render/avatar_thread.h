#pragma once

#include "foundation/message_bus.h"
#include "platform/auto_reset_event.h"
#include "platform/bitmap.h"
#include "platform/message_target.h"

#include <QByteArray>
#include <QRect>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

// The avatar worker's report to its manager: WParam the worker, LParam 1 on success.
constexpr uint32_t WM_AVATARDONE = WM_USER + 15;

// The largest avatar side of any DPI class; every picture is reduced to this first.
constexpr int32_t kMaxAvatarSide = 100;
// Photos are small squares; a cached file whose header claims more is refused before decoding.
constexpr int32_t kMaxAvatarSourceSide = 4096;

struct TSkinRect;

// One avatar job.
struct TAvatarInfo {
    uint8_t Kind = 0;   // 0 a peer's photo; 1..5 the default picture of that kind
    int64_t PeerId = 0; // 0 for default pictures
    QString Url;        // the photo's address, whose file in the photo cache is loaded
    // The skin's element a default picture is drawn from instead of a file, by the worker: the
    // skin's atlas it needs is filled there rather than on the window's thread at start. The
    // skin outlives the jobs.
    const TSkinRect *Element = nullptr;
};

// What the worker makes of a job. It travels in the finished-job message, so the main thread owns
// it once the job is reported, and a report nobody receives frees it.
struct TAvatarResult {
    TAvatarInfo Job;
    ::Bitmap Big;
    ::Bitmap Mid;
    ::Bitmap Small;
    bool Success = false;
    // The photo file was there but is no picture we accept; it has been deleted from the cache.
    bool Undecodable = false;
    // The DPI class the three pictures were made for.
    int DpiStep = 0;
};

// The one avatar worker thread: it sleeps until it is handed a job, loads and decodes the photo
// (or draws the default picture from the skin), makes the big, middle and small pictures of the
// current DPI class cut by the skin's masks, and posts them to its manager. Destroying it wakes it
// and waits for the thread; a job it still holds is freed with it.
class TAvatarThread
{
public:
    TAvatarThread(int32_t index, TargetHandle wnd);
    ~TAvatarThread();
    TAvatarThread(const TAvatarThread &) = delete;
    TAvatarThread &operator=(const TAvatarThread &) = delete;

    // Hands the worker its next job and wakes it.
    void Wake(std::unique_ptr<TAvatarInfo> job);

    // The whole work of one job, on the calling thread; Result.Job is the job.
    static bool DoJob(TAvatarResult &result);
    // The skin's element at its size for the screen's DPI step; false when the skin has none.
    static bool DrawDefault(const TSkinRect &element, ::Bitmap &picture);
    // Makes a 32-bit picture Side × Side: by halving when it is exactly twice that, else with
    // Spline36, enlarging a smaller picture too so that the mask always fits.
    static void ScaleToSize(::Bitmap &bitmap, int32_t side);
    // Lowers each pixel's alpha to 255 minus the mask's, scaling the premultiplied colour with it.
    // Nothing unless the picture has exactly the mask area's size and the area lies in the mask.
    static void CutByMask(::Bitmap &bitmap, const ::Bitmap &mask, const QRect &maskRect);
    // The photo file decoded; Undecodable when the file exists but is damaged, of an unknown
    // kind, or claims a size beyond kMaxAvatarSourceSide.
    static bool LoadPhoto(const QString &fileName, ::Bitmap &bitmap, bool &undecodable);

private:
    void Execute();
    std::unique_ptr<TAvatarInfo> TakeJob();

    const int32_t Index;
    const TargetHandle Wnd;
    AutoResetEvent Event;
    std::atomic<bool> Terminated{false};
    std::mutex JobMutex;
    std::unique_ptr<TAvatarInfo> Job;
    std::thread Thread;
};
