#pragma once

#include "client/https_client.h"
#include "client/https_transport.h"
#include "platform/auto_reset_event.h"
#include "platform/bitmap.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

// One of the request manager's worker threads. It sleeps until it is handed a request, runs it
// with a fresh job, does the follow-up work that must stay off the main thread (the disk picture
// cache, decoding and shrinking pictures, file icons and upload previews, the version and
// signature of a downloaded installer) and reports by posting WM_REQUESTDONE. Destroying it aborts
// a transfer under way and waits for the thread.
class THttpsThread : public THttpsWorker
{
public:
    THttpsThread(int32_t index, TThreadClass threadClass, TargetHandle window,
                 std::shared_ptr<THttpsShared> shared);
    ~THttpsThread() override;

    void Run(THttpsJob job) override;
    std::unique_ptr<TRequestInfo> TakeRequest() override;
    QByteArray Body() const override;
    TSslInfo SslInfo() const override;
    // Null also when the picture could not be decoded.
    Bitmap *GetBitmap() override;
    void FreeBitmap() override;

    // Fits a picture into Max × Max keeping its ratio: an exact halving when one side halves
    // exactly, else the Spline36 filter. Other formats than 24 and 32 bits become 24-bit.
    static void FitBitmap(Bitmap &bitmap, int32_t max);

private:
    void Execute();
    bool LoadFromCache();
    void SaveAndDecode();
    void FinishJob(bool success);
    Bitmap &NewBitmap();
    // Loads a picture file into a new bitmap under the bitmap's lock and ImageLock.
    bool LoadBitmapFile(const QString &fileName);

    const int32_t Index;
    const TThreadClass ThreadClass;
    const TargetHandle Window;
    const std::shared_ptr<THttpsShared> Shared;
    AutoResetEvent Event;
    std::atomic<bool> Terminated{false};
    // Guards the Client pointer against the destructor's abort; the job itself is used by one
    // thread at a time.
    std::mutex ClientMutex;
    std::unique_ptr<THttpsClient> Client;
    std::unique_ptr<Bitmap> Bitmap_;
    std::thread Thread;
};
