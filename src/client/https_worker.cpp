/*
 * Runs requests one at a time on a thread of its own. Run stores a new client and sets the event;
 * Execute wakes, looks the picture up on disk or performs the transfer, saves and decodes a good
 * answer, does the finishing work and posts the completion. The client and the bitmap stay in
 * place after the post, so that the main thread can collect the request, the body and the picture
 * before it calls Run again.
 */
#include "client/https_worker.h"

#include "client/mime_types.h"
#include "foundation/dpi_metrics.h"
#include "foundation/file_checks.h"
#include "foundation/message_ops.h"
#include "foundation/paths.h"
#include "foundation/picture_files.h"
#include "foundation/work_record.h"
#include "platform/dpi_scale.h"
#include "platform/file_icon.h"
#include "platform/message_target.h"
#include "platform/pixel_ops.h"
#include "platform/resample.h"

#include <QFileInfo>

#include <chrono>

namespace
{

QString ExtensionOf(const QString &fileName)
{
    // Only the part after the last dot counts: "a.tar.gz" gives ".gz". A name without a suffix
    // gives an empty string, not a lone dot.
    const QString suffix = QFileInfo(fileName).suffix();
    return suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix;
}

} // namespace

THttpsThread::THttpsThread(int32_t index, TThreadClass threadClass, TargetHandle window,
                           std::shared_ptr<THttpsShared> shared)
    : Index(index), ThreadClass(threadClass), Window(window), Shared(std::move(shared))
{
    // Started in the body, when every member that Execute reads has been constructed.
    Thread = std::thread([this] { Execute(); });
}

THttpsThread::~THttpsThread()
{
    // Set before the event: a thread woken first could still read false here, go back to waiting
    // and leave join blocked.
    Terminated = true;
    {
        std::lock_guard lock(ClientMutex);
        if (Client)
            Client->Abort();
    }
    Event.set();
    if (Thread.joinable())
        Thread.join();
}

void THttpsThread::Run(THttpsJob job)
{
    {
        std::lock_guard lock(ClientMutex);
        Client = std::make_unique<THttpsClient>(std::move(job), Shared);
    }
    // Set only after the client is stored, since the woken thread looks for its job at once.
    Event.set();
}

std::unique_ptr<TRequestInfo> THttpsThread::TakeRequest()
{
    if (!Client)
        return nullptr;
    std::unique_ptr<TRequestInfo> req = Client->TakeRequest();
    // The icon theme may only be asked on the main thread, where the completion is taken.
    if (req && req->Kind == rkUpload && (req->Flags & rfMakePreview) && !req->Icon)
        req->Icon = GetFileIcon(QStringLiteral("*") + ExtensionOf(req->FilePath), true);
    return req;
}

QByteArray THttpsThread::Body() const
{
    return Client ? Client->Body : QByteArray();
}

TSslInfo THttpsThread::SslInfo() const
{
    return Client ? Client->SslInfo : TSslInfo();
}

Bitmap *THttpsThread::GetBitmap()
{
    return Bitmap_ && !Bitmap_->empty() ? Bitmap_.get() : nullptr;
}

void THttpsThread::FreeBitmap()
{
    Bitmap_.reset();
}

Bitmap &THttpsThread::NewBitmap()
{
    // Replaces the earlier bitmap, so references to that one end here.
    Bitmap_ = std::make_unique<Bitmap>();
    return *Bitmap_;
}

void THttpsThread::Execute()
{
    for (;;) {
        Event.wait();
        if (Terminated)
            break;
        // Read without ClientMutex, as Run is called on an idle worker only. The client owns the
        // request until the main thread takes it after the post, so the pointer holds for the
        // whole pass.
        TRequestInfo *req = Client ? Client->Request() : nullptr;
        if (!req)
            continue;
        // Otherwise a job that makes no picture would hand over the previous job's.
        FreeBitmap();
        int32_t code;
        if (ThreadClass == tcCache) {
            code = LoadFromCache() ? kHttpsOk : kHttpsNotInCache;
            // A miss is marked as well as a hit.
            req->Flags |= rfFromCache;
        } else {
            code = Client->Perform(Index);
            // The body of a failed answer, such as a 404 page, must not reach the picture cache or
            // a downloaded file.
            if (code == kHttpsOk)
                SaveAndDecode();
        }
        FinishJob(code == kHttpsOk);
        if (Terminated)
            break;
        // API calls and uploads keep their worker a while, which paces the calls of each
        // worker; the event ends the hold early when the worker is being destroyed.
        const bool paced = req->Kind == rkAuth || req->Kind == rkMethod || req->Kind == rkUpload;
        // The hold comes before the post, so it delays the answer too: with a hold of 300 ms, a
        // call that took 100 ms is reported after about 400 ms.
        if (paced && !(req->Flags & rfFromCache) && Shared->CallHold.count() > 0)
            Event.waitFor(Shared->CallHold);
        if (Terminated)
            break;
        PostAppMessage(Window, AppMessage{WM_REQUESTDONE, uint64_t(Index), code, {}});
    }
}

bool THttpsThread::LoadBitmapFile(const QString &fileName)
{
    Bitmap &bitmap = NewBitmap();
    // The bitmap's lock is taken before ImageLock here and in SaveAndDecode; the opposite order in
    // one place could deadlock.
    std::lock_guard canvasLock(bitmap.lock());
    std::lock_guard imageLock(VeltoWork.ImageLock);
    return LoadImageFile(fileName, bitmap);
}

bool THttpsThread::LoadFromCache()
{
    const TRequestInfo &req = *Client->Request();
    if (req.Kind != rkImage || !(req.Flags & rfCacheFirst))
        return false;
    // The file is loaded even for a mere lookup, and the result of loading it is the answer.
    const bool found = LoadBitmapFile(GetPhotoCachePath(req.Url));
    // Without rfDecode the lookup only answers whether the picture is cached.
    if (!(req.Flags & rfDecode))
        FreeBitmap();
    return found;
}

void THttpsThread::SaveAndDecode()
{
    const TRequestInfo &req = *Client->Request();
    const QByteArray &body = Client->Body;
    if (req.Kind == rkImage && (req.Flags & rfSaveToCache)) {
        std::lock_guard imageLock(VeltoWork.ImageLock);
        SaveStreamToFile(GetPhotoCachePath(req.Url), body);
        // Stored under both addresses, so that a later lookup by either one finds the picture.
        if (!req.OrigUrl.isEmpty())
            SaveStreamToFile(GetPhotoCachePath(req.OrigUrl), body);
    }
    if (req.Kind == rkImage && (req.Flags & rfDecode)) {
        Bitmap &bitmap = NewBitmap();
        std::lock_guard canvasLock(bitmap.lock());
        std::lock_guard imageLock(VeltoWork.ImageLock);
        // The result does not change the outcome code: a picture that fails to decode is still
        // reported as kHttpsOk, with a null GetBitmap.
        LoadImageStream(body, bitmap);
    }
    if (req.Kind == rkFile && !req.FilePath.isEmpty()) {
        std::lock_guard imageLock(VeltoWork.ImageLock);
        // Must be written before FinishJob, which reads an installer's version from this file.
        SaveStreamToFile(req.FilePath, body);
    }
}

void THttpsThread::FinishJob(bool success)
{
    TRequestInfo &req = *Client->Request();
    // The version answer and the installer download both tell which installer is on disk and
    // whether it may run; reading and checking it is too slow for the main thread.
    const bool versionQuery = req.Kind == rkMethod && req.Tag == kMethodGetVerInfo;
    const bool installer = req.Kind == rkFile && req.Tag == kFileTagInstaller;
    if (success && (versionQuery || installer)) {
        std::lock_guard imageLock(VeltoWork.ImageLock);
        GetFileVersion(installer ? req.FilePath : GetInstallerPath(), req.FileInfo, true);
    }
    if (req.Kind == rkImage && success && (req.Flags & rfDecode) && GetBitmap()) {
        Bitmap &bitmap = *Bitmap_;
        std::lock_guard canvasLock(bitmap.lock());
        // Cache hits are shrunk here too, since the cache holds the body as it was received.
        if (req.Flags & rfResize) {
            if (req.Tag == kImagePreview)
                FitBitmap(bitmap, MediaMaxWidth(uint32_t(req.Data2)));
            else if (req.Tag == kImageSticker)
                FitBitmap(bitmap, PreviewBoxSize());
        }
        // Comes after the fitting, which may change the pixel format. A bitmap that is already
        // 32-bit keeps its own alpha.
        if ((req.Flags & rfOpaque) && bitmap.pixelFormat() != pf32bit &&
            bitmap.setPixelFormat(pf32bit))
            SetRectAlpha(bitmap, QRect(0, 0, bitmap.width(), bitmap.height()), false, 0, 255);
    }
    // Does not depend on success: a failed upload gets its preview as well.
    if (req.Kind == rkUpload && (req.Flags & rfMakePreview)) {
        if (IsPhotoExt(ExtensionOf(req.FilePath), true) && QFileInfo::exists(req.FilePath) &&
            LoadBitmapFile(req.FilePath)) {
            std::lock_guard canvasLock(Bitmap_->lock());
            // Where ScaleByDpi returns its argument unchanged, the limit is 64 - 2 * 2 = 60
            // pixels.
            FitBitmap(*Bitmap_, ScaleByDpi(64) - 2 * ScaleByDpi(2));
        }
    }
}

void THttpsThread::FitBitmap(Bitmap &bitmap, int32_t max)
{
    if (bitmap.pixelFormat() != pf24bit && bitmap.pixelFormat() != pf32bit &&
        !bitmap.setPixelFormat(pf24bit))
        return;
    const int32_t oldWidth = bitmap.width();
    const int32_t oldHeight = bitmap.height();
    int32_t width = oldWidth;
    int32_t height = oldHeight;
    // The size stays as it was, though a conversion to 24 bits made above remains.
    if (!FitSize(max, width, height, false))
        return;
    // One matching side is enough: 800 × 600 with a limit of 400 becomes 400 × 300 by halving. A
    // side of 801 also divides to 400, which is why the remainder is tested.
    const bool halve = (oldWidth / 2 == width && oldWidth % 2 == 0) ||
                       (oldHeight / 2 == height && oldHeight % 2 == 0);
    const bool wide = bitmap.pixelFormat() == pf32bit;
    if (halve)
        wide ? HalveBitmap32(bitmap) : HalveBitmap24(bitmap);
    else
        wide ? ResampleBitmap32(bitmap, width, height, kFilterSpline36)
             : ResampleBitmap24(bitmap, width, height, kFilterSpline36);
}
