/*
 * Turns one avatar job at a time into three pictures on a worker thread. Wake stores a job and
 * signals the event; Execute takes it, runs DoJob and posts the result with the worker's index.
 * DoJob gets its source from LoadPhoto or DrawDefault, copies it, then scales each copy and cuts
 * it with the skin's mask. JobMutex guards only the pending job, while LoadPhoto takes a
 * process-wide lock. Failures are posted too, unless the worker is being destroyed.
 */
#include "render/avatar_thread.h"

#include "controls/skin.h"
#include "foundation/dpi_metrics.h"
#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/picture_files.h"
#include "foundation/work_record.h"
#include "platform/canvas.h"
#include "platform/image_codecs.h"
#include "platform/pixel_ops.h"
#include "platform/resample.h"
#include "platform/webp_decoder.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <exception>

namespace
{

bool IsWebp(const QByteArray &data)
{
    return data.size() >= 12 && data.startsWith("RIFF") && data.mid(8, 4) == "WEBP";
}

// The picture's size as its header gives it, without decoding it; empty when it can't be read.
QSize HeaderSize(const QByteArray &data)
{
    if (IsWebp(data)) {
        int width = 0;
        int height = 0;
        if (!WebpDecoder || !WebpDecoder->WebPGetInfo ||
            !WebpDecoder->WebPGetInfo(reinterpret_cast<const uint8_t *>(data.constData()),
                                      size_t(data.size()), &width, &height))
            return {};
        return {width, height};
    }
    return PictureHeaderSize(data);
}

bool Decode(const QByteArray &data, Bitmap &bitmap)
{
    if (!IsWebp(data))
        return LoadImageStream(data, bitmap);
    // Decoding goes into a separate bitmap, so a failed WebP decode leaves the caller's bitmap as
    // it was.
    Bitmap decoded(0, 0, pf32bit);
    if (!WebpDecoder || !WebpDecoder->Decode(decoded, data))
        return false;
    bitmap = std::move(decoded);
    return true;
}

// Resampling filters with negative lobes can push a colour above its alpha, which is no valid
// premultiplied pixel and would brighten the picture's rim when it is blended.
void ClampToAlpha(Bitmap &bitmap)
{
    for (int32_t y = 0; y < bitmap.height(); ++y) {
        uint8_t *p = bitmap.scanLine(y);
        // Byte 3 of a pixel is its alpha: a colour of 130 over alpha 120 becomes 120.
        for (int32_t x = 0; x < bitmap.width(); ++x, p += 4)
            for (int c = 0; c < 3; ++c)
                p[c] = std::min(p[c], p[3]);
    }
}

} // namespace

// Thread is the last member declared, so the event, the flag and the mutex exist before Execute
// starts using them.
TAvatarThread::TAvatarThread(int32_t index, TargetHandle wnd)
    : Index(index), Wnd(wnd), Thread([this] { Execute(); })
{
}

TAvatarThread::~TAvatarThread()
{
    // The flag goes up before the event, so the woken thread sees it and leaves. The join waits
    // for a job in progress, which is not interrupted.
    Terminated = true;
    Event.set();
    if (Thread.joinable())
        Thread.join();
}

void TAvatarThread::Wake(std::unique_ptr<TAvatarInfo> job)
{
    {
        // Storing over a job not yet taken frees the older one, so of two calls in quick
        // succession only the second may run.
        std::lock_guard lock(JobMutex);
        Job = std::move(job);
    }
    Event.set();
}

std::unique_ptr<TAvatarInfo> TAvatarThread::TakeJob()
{
    std::lock_guard lock(JobMutex);
    // Moving out leaves Job null, so a wake-up without a new job sends Execute back to waiting.
    return std::move(Job);
}

void TAvatarThread::Execute()
{
    for (;;) {
        Event.wait();
        if (Terminated)
            break;
        std::unique_ptr<TAvatarInfo> job = TakeJob();
        if (!job)
            continue;
        auto result = std::make_shared<TAvatarResult>();
        result->Job = std::move(*job);
        // An exception leaving the thread function would end the program, so a standard one
        // becomes an ordinary failed result.
        try {
            result->Success = DoJob(*result);
        } catch (const std::exception &e) {
            WriteErrorLog(QStringLiteral("Avatar job failed: ") + QString::fromUtf8(e.what()));
            result->Success = false;
        }
        // Destruction may have begun during the work; the result is then dropped instead of
        // posted.
        if (Terminated)
            break;
        AppMessage message;
        message.Msg = WM_AVATARDONE;
        message.WParam = uint64_t(Index);
        message.LParam = result->Success ? 1 : 0;
        message.Payload = std::move(result);
        PostAppMessage(Wnd, std::move(message));
    }
}

bool TAvatarThread::LoadPhoto(const QString &fileName, Bitmap &bitmap, bool &undecodable)
{
    undecodable = false;
    // A missing file returns with undecodable still false, which lets the receiver tell it from a
    // damaged one.
    if (!QFileInfo(fileName).isFile())
        return false;
    // Decoding is serialised across the process; the request workers read the same cache.
    std::lock_guard lock(VeltoWork.ImageLock);
    QByteArray data;
    bool loaded = LoadFileToStream(fileName, data);
    if (loaded) {
        // The limit is tested on the header's size before any pixels are decoded: a file claiming
        // 5000 x 100 is refused for its width. An unreadable header gives an invalid size and is
        // refused as well.
        const QSize size = HeaderSize(data);
        loaded = size.isValid() && size.width() <= kMaxAvatarSourceSide &&
                 size.height() <= kMaxAvatarSourceSide && Decode(data, bitmap) && !bitmap.empty();
    }
    if (!loaded) {
        // Left in place it would be served from the cache again after every download attempt.
        undecodable = true;
        QFile::remove(fileName);
    }
    return loaded;
}

void TAvatarThread::ScaleToSize(Bitmap &bitmap, int32_t side)
{
    if (bitmap.pixelFormat() != pf32bit || bitmap.empty() || side <= 0)
        return;
    if (bitmap.width() == side && bitmap.height() == side)
        return;
    if (bitmap.width() == 2 * side && bitmap.height() == 2 * side) {
        HalveBitmap32(bitmap);
        return;
    }
    if (ResampleBitmap32(bitmap, side, side, kFilterSpline36))
        ClampToAlpha(bitmap);
}

void TAvatarThread::CutByMask(Bitmap &bitmap, const Bitmap &mask, const QRect &maskRect)
{
    if (bitmap.pixelFormat() != pf32bit || mask.pixelFormat() != pf32bit)
        return;
    if (bitmap.empty() || bitmap.width() != maskRect.width() ||
        bitmap.height() != maskRect.height() ||
        !QRect(0, 0, mask.width(), mask.height()).contains(maskRect))
        return;
    for (int32_t y = 0; y < bitmap.height(); ++y) {
        uint8_t *p = bitmap.scanLine(y);
        const uint8_t *m = mask.scanLine(maskRect.top() + y) + 4 * maskRect.left();
        for (int32_t x = 0; x < bitmap.width(); ++x, p += 4, m += 4) {
            const uint8_t alpha = p[3];
            // With alpha 200 and mask alpha 155 the new alpha is min(200, 100) = 100, and a colour
            // of 120 becomes (120 * 100 + 100) / 200 = 60. A pixel with alpha 0 is skipped by the
            // test below, so the division never meets zero.
            const uint8_t cut = std::min<uint8_t>(alpha, uint8_t(255 - m[3]));
            if (cut == alpha)
                continue;
            if (alpha == 255) {
                const auto &row = AlphaTable[cut];
                p[0] = row[p[0]];
                p[1] = row[p[1]];
                p[2] = row[p[2]];
            } else {
                // Colour already carries Alpha: scale it by Cut / Alpha.
                for (int c = 0; c < 3; ++c)
                    p[c] = uint8_t((p[c] * cut + alpha / 2) / alpha);
            }
            p[3] = cut;
        }
    }
}

bool TAvatarThread::DrawDefault(const TSkinRect &element, Bitmap &picture)
{
    const TMirnSkin *skin = MirnSkin;
    const QRect rect = skin != nullptr ? skin->GetSkinRect(&element) : QRect();
    if (rect.isEmpty() || !picture.setFormatAndSize(pf32bit, rect.width(), rect.height()))
        return false;
    Canvas canvas(picture);
    skin->DrawSkinElement(canvas, QRect(QPoint(0, 0), rect.size()), &element, 255);
    return true;
}

bool TAvatarThread::DoJob(TAvatarResult &result)
{
    Bitmap &big = result.Big;
    if (result.Job.Element) {
        if (!DrawDefault(*result.Job.Element, big))
            return false;
    } else if (!LoadPhoto(GetPhotoCachePath(result.Job.Url), big, result.Undecodable)) {
        return false;
    }
    if (big.empty())
        return false;
    // Resampling works on 24 and 32 bits only.
    if (big.pixelFormat() != pf24bit && big.pixelFormat() != pf32bit &&
        !big.setPixelFormat(pf32bit))
        return false;
    int32_t width = big.width();
    int32_t height = big.height();
    if (FitSize(kMaxAvatarSide, width, height, false))
        ResizeBitmap(big, width, height);
    if (big.pixelFormat() != pf32bit && !big.setPixelFormat(pf32bit))
        return false;
    // The copies are taken before the loop below, which scales and cuts in place; each size is
    // thus made from the same source and not from a picture already masked.
    if (!result.Mid.assign(big) || !result.Small.assign(big))
        return false;

    // This one reading picks both the atlas and the mask rectangles, and it goes into the result,
    // where the receiver uses it to choose the rectangles to fill.
    const int step = DpiClass();
    result.DpiStep = step;
    const TMirnSkin *skin = MirnSkin;
    const TSkinBitmap *atlas = skin != nullptr ? skin->Atlas(step) : nullptr;
    struct {
        Bitmap &Picture;
        int32_t Side;
        const TSkinRect *Mask;
    } sizes[] = {
        {big, AvatarSizeBig(), skin ? &skin->AvatarMaskBig : nullptr},
        {result.Mid, AvatarSizeMid(), skin ? &skin->AvatarMaskMid : nullptr},
        {result.Small, AvatarSizeSmall(), skin ? &skin->AvatarMaskSmall : nullptr},
    };
    for (auto &size : sizes) {
        ScaleToSize(size.Picture, size.Side);
        // Mask is dereferenced only with an atlas, which exists only with a skin; without one the
        // pictures stay uncut.
        if (atlas != nullptr)
            CutByMask(size.Picture, *atlas, size.Mask->Rects[step]);
    }
    return true;
}
