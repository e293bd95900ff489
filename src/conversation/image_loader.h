#pragma once

#include "foundation/message_bus.h"
#include "platform/auto_reset_event.h"
#include "platform/bitmap.h"
#include "platform/message_target.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <thread>

// The image worker's report to its loader.
constexpr uint32_t WM_IMAGELOADED = WM_USER + 15;

// A gallery picture may hold no more pixels than this: a small file can state a huge picture,
// and the gallery decodes whole folders.
constexpr int64_t kMaxGalleryPixels = 25'000'000;

// One picture job.
struct TImageInfo {
    bool Loaded = false;
    QString FileName;
    // The side of the square the picture is reduced to; 0 keeps it whole.
    int32_t ThumbSide = 0;
    // The decoded picture, at most ThumbSide × ThumbSide, cut around its centre after it was
    // scaled to cover that square; 24 or 32 bits.
    ::Bitmap Bitmap;
};

// Reads and decodes one picture file; false when it can't. Side is the square the picture is
// wanted for (0: whole): a decoder may deliver a smaller copy that still covers it.
using TImageDecoder = std::function<bool(const QString &fileName, int32_t side, ::Bitmap &bitmap)>;

// The worker thread of one loader: it sleeps until it is handed a job, decodes the file and
// reports to the loader's target. It never takes the next file by itself.
class TImageThread
{
public:
    TImageThread(TargetHandle notifyWnd, TImageDecoder decode);
    // Wakes the thread and waits for it; a file being decoded is finished but not reported.
    ~TImageThread();
    TImageThread(const TImageThread &) = delete;
    TImageThread &operator=(const TImageThread &) = delete;

    // The job; the main thread writes it only while the thread is not busy.
    TImageInfo Job;
    // A job was handed over and its result not yet collected; main thread only.
    bool Busy = false;

    void Signal() { Event.set(); }
    void ClearBitmap() { Job.Bitmap.clear(); }

    // The work of one job on the calling thread: decode, convert and reduce.
    static void DoJob(TImageInfo &job, const TImageDecoder &decode);
    // Scales the picture to cover Side × Side (never enlarging it) and cuts it to at most that
    // square around its centre; 8-bit pictures become 24-bit first.
    static bool MakeThumbnail(::Bitmap &bitmap, int32_t side);

private:
    void Execute();

    const TargetHandle NotifyWnd;
    const TImageDecoder Decode;
    AutoResetEvent Event;
    std::atomic<bool> Terminated{false};
    std::thread Thread;
};

// Decodes picture files one at a time on a worker thread of its own and hands each result back
// on the main thread, in the order the files were queued. Main thread only.
class TImageLoader
{
public:
    // The decoder reads the file and decodes it under the program's picture lock; tests give
    // their own.
    explicit TImageLoader(TImageDecoder decode = DecodeGalleryPicture);
    // No result arrives afterwards: a file being decoded is waited for and dropped, and the
    // files still queued are forgotten.
    ~TImageLoader();
    TImageLoader(const TImageLoader &) = delete;
    TImageLoader &operator=(const TImageLoader &) = delete;

    // Queues a file, to be reduced to ThumbSide (0: kept whole). A file already waiting is not
    // queued twice: it keeps its place and takes the larger side.
    void Add(const QString &fileName, int32_t thumbSide);
    size_t QueuedCount() const { return Queue.size(); }
    bool IsBusy() const { return Thread->Busy; }

    // Raised for every queued file. The handler takes what it needs: the bitmap is emptied
    // right afterwards and reused for the next file.
    std::function<void(TImageLoader *, TImageInfo &info)> OnLoaded;

    // The file under the program's picture lock, refused when its header states a picture
    // above kMaxGalleryPixels; a JPEG is decoded reduced where it still covers Side.
    static bool DecodeGalleryPicture(const QString &fileName, int32_t side, ::Bitmap &bitmap);

private:
    struct TQueued {
        QString FileName;
        int32_t ThumbSide = 0;
    };

    void ProcessNext();
    void ThreadDone();

    std::deque<TQueued> Queue;
    bool Destroying = false;
    std::unique_ptr<MessageTarget> Wnd;
    std::unique_ptr<TImageThread> Thread;
};
