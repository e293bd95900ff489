/*
 * Decodes queued pictures one at a time on a worker thread and reports each to the loader's owner.
 * Add queues a request, ProcessNext copies the front one into the thread's job and signals, and
 * the worker decodes, shrinks and posts a message that leads to ThreadDone, which hands out the
 * result and starts the next. The signal and the message pass the job back and forth, while Busy
 * keeps the loader from refilling it in between.
 */
#include "conversation/image_loader.h"

#include "foundation/picture_files.h"
#include "foundation/work_record.h"
#include "platform/image_codecs.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>

// ---- TImageThread ----

TImageThread::TImageThread(TargetHandle notifyWnd, TImageDecoder decode)
    : NotifyWnd(notifyWnd), Decode(std::move(decode)), Thread([this] { Execute(); })
{
}

// Terminated must be set before the event, or the worker would take the wake-up for a job. The
// join waits for a decode under way.
TImageThread::~TImageThread()
{
    Terminated = true;
    Event.set();
    Thread.join();
}

void TImageThread::Execute()
{
    for (;;) {
        Event.wait();
        if (Terminated)
            return;
        ClearBitmap();
        DoJob(Job, Decode);
        if (!Terminated)
            PostAppMessage(NotifyWnd, AppMessage{WM_IMAGELOADED, 0, 0, {}});
    }
}

void TImageThread::DoJob(TImageInfo &job, const TImageDecoder &decode)
{
    // The job is the worker's alone from the wake-up to the report, so it needs no lock.
    try {
        job.Loaded = decode(job.FileName, job.ThumbSide, job.Bitmap) && !job.Bitmap.empty() &&
                     MakeThumbnail(job.Bitmap, job.ThumbSide);
    } catch (...) {
        // The loader waits for a report of every job: a failure is reported like any result.
        job.Loaded = false;
    }
    if (!job.Loaded)
        job.Bitmap.clear();
}

bool TImageThread::MakeThumbnail(::Bitmap &bitmap, int32_t side)
{
    // Palette pictures are neither resampled nor blended: they become plain colour first.
    if (bitmap.pixelFormat() != pf24bit && bitmap.pixelFormat() != pf32bit &&
        !bitmap.setPixelFormat(pf24bit))
        return false;
    // A side of 0 keeps the full size; only the pixel format is changed.
    if (side <= 0)
        return true;
    int32_t width = bitmap.width();
    int32_t height = bitmap.height();
    if (FitSize(side, width, height, true))
        ResizeBitmap(bitmap, width, height);
    const int32_t cutWidth = std::min(bitmap.width(), side);
    const int32_t cutHeight = std::min(bitmap.height(), side);
    if (cutWidth == bitmap.width() && cutHeight == bitmap.height())
        return true;
    ::Bitmap cut(cutWidth, cutHeight, bitmap.pixelFormat());
    if (cut.empty())
        return false;
    const int32_t bytesPerPixel = bitmap.pixelFormat() == pf32bit ? 4 : 3;
    // The middle is kept: 150 x 100 cut to side 100 gives left 25, so at 3 bytes a pixel each row
    // is copied from byte 75, 300 bytes long.
    const int32_t left = (bitmap.width() - cutWidth) / 2;
    const int32_t top = (bitmap.height() - cutHeight) / 2;
    for (int32_t y = 0; y < cutHeight; ++y)
        std::memcpy(cut.scanLine(y), bitmap.scanLine(top + y) + left * bytesPerPixel,
                    size_t(cutWidth) * bytesPerPixel);
    bitmap = std::move(cut);
    return true;
}

// ---- TImageLoader ----

TImageLoader::TImageLoader(TImageDecoder decode)
    : Wnd(std::make_unique<MessageTarget>([this](AppMessage &message) {
          if (message.Msg == WM_IMAGELOADED && !Destroying)
              ThreadDone();
          return int64_t(0);
      }))
{
    Thread = std::make_unique<TImageThread>(Wnd->handle(), std::move(decode));
}

TImageLoader::~TImageLoader()
{
    Destroying = true;
    // The thread goes before the target, because the worker may post to its handle until joined.
    Thread.reset();
    // A report posted before is dropped with the target.
    Wnd.reset();
}

void TImageLoader::Add(const QString &fileName, int32_t thumbSide)
{
    // A file still waiting is decoded once, at the larger side asked for.
    for (TQueued &queued : Queue) {
        if (queued.FileName == fileName) {
            // Side 0 means full size and wins over any number: 96 and 150 give 150, 96 and 0 give
            // 0. An entry waits only while the worker is busy, so ThreadDone will reach it without
            // a call here.
            queued.ThumbSide =
                thumbSide == 0 || queued.ThumbSide == 0 ? 0 : std::max(queued.ThumbSide, thumbSide);
            return;
        }
    }
    Queue.push_back({fileName, thumbSide});
    ProcessNext();
}

void TImageLoader::ProcessNext()
{
    if (Thread->Busy || Queue.empty())
        return;
    Thread->Job.FileName = Queue.front().FileName;
    Thread->Job.ThumbSide = Queue.front().ThumbSide;
    Thread->Job.Loaded = false;
    Queue.pop_front();
    Thread->Busy = true;
    Thread->Signal();
}

void TImageLoader::ThreadDone()
{
    // Busy is still set here, so an Add from the handler only queues and can't overwrite the job
    // being read. The handler must not destroy the loader, which is used afterwards.
    if (OnLoaded)
        OnLoaded(this, Thread->Job);
    Thread->ClearBitmap();
    Thread->Busy = false;
    ProcessNext();
}

bool TImageLoader::DecodeGalleryPicture(const QString &fileName, int32_t side, ::Bitmap &bitmap)
{
    QByteArray data;
    if (!LoadFileToStream(fileName, data))
        return false;
    const QSize size = PictureHeaderSize(data);
    // Checked before decoding, so an oversized picture costs no pixel memory. The product is
    // 64-bit: 50000 x 50000 would overflow 32 bits.
    if (!size.isValid() || int64_t(size.width()) * size.height() > kMaxGalleryPixels)
        return false;
    // Taken only after the file is read, so other users of the lock don't wait for the disk.
    std::lock_guard lock(VeltoWork.ImageLock);
    if (DetectImageType(data) == itJpeg)
        return DecodeJpeg(data, bitmap, nullptr, side);
    return LoadImageStream(data, bitmap);
}
