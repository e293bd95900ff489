/*
 * Moves pictures and byte strings between disk, resources, the clipboard and memory, and works out
 * the sizes pictures are scaled to. File pictures are read whole by LoadFileToStream and then
 * decoded, while a pasted screenshot goes the other way, through the JPEG encoder and
 * SaveStreamToFile into the temporary folder. FitSize and FitRect only calculate; the pixels
 * change in ResizeBitmap. Failures are reported by a false, null or empty result, or by doing
 * nothing, and are not logged here. The resource pack and the WebP decoder are process-wide
 * objects that may be absent, so both are tested before use.
 */
#include "foundation/picture_files.h"

#include "foundation/paths.h"
#include "foundation/work_record.h"
#include "platform/clipboard.h"
#include "platform/resample.h"
#include "platform/resource_pack.h"
#include "platform/webp_decoder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTime>

#include <cmath>
#include <limits>
#include <zlib.h>

namespace
{

int32_t roundEven(double value)
{
    // nearbyint follows the current rounding mode, by default halves to even: 2.5 gives 2 and 3.5
    // gives 4.
    return static_cast<int32_t>(std::nearbyint(value));
}

} // namespace

bool LoadImageFile(const QString &fileName, Bitmap &bitmap)
{
    QByteArray data;
    return LoadFileToStream(fileName, data) && LoadImageStream(data, bitmap);
}

std::unique_ptr<Bitmap> ReadBackgroundFile(const QString &path)
{
    constexpr int64_t kMaxBackgroundFile = 2097152;
    const int64_t size = GetFileSize64(path);
    // GetFileSize64 gives 0 for a file it can't open, so that case ends here too. A file of
    // exactly the limit is still accepted.
    if (size <= 10 || size > kMaxBackgroundFile)
        return nullptr;
    auto picture = std::make_unique<Bitmap>();
    if (!LoadImageFile(path, *picture) || picture->empty())
        return nullptr;
    return picture;
}

bool LoadFileToStream(const QString &fileName, QByteArray &data)
{
    data.clear();
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    if (size <= 0 || size >= std::numeric_limits<qsizetype>::max() / 2)
        return false;
    data = file.readAll();
    // A read error or a file that changed size meanwhile must not pass as a whole file, so the
    // partial data is dropped.
    if (data.size() != size) {
        data.clear();
        return false;
    }
    return true;
}

bool SaveStreamToFile(const QString &fileName, const QByteArray &data)
{
    if (data.isEmpty())
        return false;
    // A file marked read-only stays as it is, whoever we run as.
    const QFileInfo existing(fileName);
    // Replacing a file by renaming needs rights on its folder only, so the write would succeed in
    // spite of the mark if it were not tested here. Folders and other non-files are refused as
    // well.
    if (existing.exists() && (!existing.isFile() || !(existing.permissions() & QFile::WriteOwner)))
        return false;
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Set on the new file before it takes the name, so the profile never shows it to others; a
    // file system without permissions (a portable copy on a memory stick) refuses, and the file
    // is written all the same.
    if (IsInProfile(fileName))
        file.setPermissions(kPrivateFile);
    if (file.write(data) != data.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

QByteArray LoadUIResource(uint16_t resId)
{
    const std::shared_ptr<const ResourcePack> module = VeltoWork.ResModule;
    return module ? module->dataBlock(resId) : QByteArray();
}

void LoadWebpResource(Bitmap &bitmap, const ResourcePack *module, uint16_t resId)
{
    if (!WebpDecoder || module == nullptr)
        return;
    const QByteArray data = module->dataBlock(resId);
    if (!data.isEmpty())
        WebpDecoder->Decode(bitmap, data);
}

void ResizeBitmap(Bitmap &bitmap, int32_t width, int32_t height)
{
    if (bitmap.empty() || (bitmap.width() == width && bitmap.height() == height))
        return;
    if (bitmap.pixelFormat() == pf32bit)
        ResampleBitmap32(bitmap, width, height, kFilterSpline36);
    else if (bitmap.pixelFormat() == pf24bit)
        ResampleBitmap24(bitmap, width, height, kFilterSpline36);
}

bool FitSize(int32_t max, int32_t &width, int32_t &height, bool cover)
{
    if ((width <= max && height <= max) || width <= 0 || height <= 0)
        return false;
    const double ratio = static_cast<double>(width) / height;
    // An extreme ratio must not round a side away to nothing.
    auto side = [](double value) { return std::max(roundEven(value), 1); };
    // With a max of 200, 800 by 400 becomes 400 by 200 and 400 by 800 becomes 200 by 400. A wide
    // picture whose height already fits keeps its size, and the result is still true.
    if (cover) {
        if (width < height && max < width) {
            width = max;
            height = side(max / ratio);
        } else if (max < height) {
            height = max;
            width = side(max * ratio);
        }
        return true;
    }
    // The steps build on each other: with a max of 300, 1000 by 1500 first becomes 300 by 450,
    // then 200 by 300. Both use the ratio of the original sides, so the first rounding doesn't
    // carry over.
    if (max < width) {
        width = max;
        height = side(max / ratio);
    }
    if (max < height) {
        height = max;
        width = side(max * ratio);
    }
    return true;
}

bool FitRect(const QRect &bounds, QRect &rect, int32_t margin, bool grow)
{
    int32_t w = rect.width();
    int32_t h = rect.height();
    const int32_t bw = bounds.width();
    const int32_t bh = bounds.height();
    // A zero side has no ratio and would lead to a division by zero below.
    if (w == 0 || h == 0)
        return false;
    int32_t newW = w;
    int32_t newH = h;
    if (bw < w || bh < h) {
        w += 2 * margin;
        h += 2 * margin;
        newW = w;
        newH = h;
        if (bw < w) {
            // A margin that would use up the whole bound is dropped: a bound of 20 with a margin
            // of 10 gives 20, not 0.
            newW = bw - 2 * margin > 0 ? bw - 2 * margin : bw;
            newH = roundEven(newW / (static_cast<double>(w) / h));
        }
        // Tests the height left by the width step, which may already fit. With no margin, 200 by
        // 400 in 100 by 100 goes to 100 by 200 and then to 50 by 100.
        if (bh < newH) {
            newH = bh - 2 * margin > 0 ? bh - 2 * margin : bh;
            newW = roundEven(static_cast<double>(w) / h * newH);
        }
    } else {
        if (!grow || w >= bw || h >= bh)
            return false;
        // The longer side decides which bound is filled: 100 by 50 in 300 by 300 becomes 300 by
        // 150. A square fills the height.
        if (h < w) {
            newW = bw;
            newH = roundEven(bw / (static_cast<double>(w) / h));
        } else {
            newH = bh;
            newW = roundEven(static_cast<double>(w) / h * bh);
        }
    }
    rect.setSize(QSize(newW, newH));
    return true;
}

QString PasteScreenshot()
{
    const QImage image = ClipboardImage();
    if (image.isNull())
        return QString();
    Bitmap bitmap;
    if (!bitmap.assign(image) || bitmap.empty())
        return QString();
    if (bitmap.pixelFormat() == pf8bit && !bitmap.setPixelFormat(pf24bit))
        return QString();
    const QByteArray jpeg = EncodeJpeg(bitmap, 100);
    // Milliseconds in the name keep pastes made in quick succession apart. There is no date in it,
    // so the same time on another day replaces the file.
    const QString path =
        QDir(GetTempDir())
            .filePath(QStringLiteral("screenshot_%1.jpg")
                          .arg(QTime::currentTime().toString(QStringLiteral("hh_mm_ss_zzz"))));
    return SaveStreamToFile(path, jpeg) ? path : QString();
}

QByteArray ZCompressBytes(const QByteArray &data)
{
    // compressBound gives the worst case, so one call is enough. size goes in as the room
    // available and comes back as the length written, to which the buffer is then cut.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    QByteArray out(static_cast<qsizetype>(size), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef *>(out.data()), &size,
                  reinterpret_cast<const Bytef *>(data.constData()),
                  static_cast<uLong>(data.size()), Z_BEST_COMPRESSION) != Z_OK)
        return QByteArray();
    out.resize(static_cast<qsizetype>(size));
    return out;
}

QByteArray ZDecompressBytes(const QByteArray &data)
{
    if (data.isEmpty())
        return QByteArray();
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return QByteArray();
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    QByteArray out;
    char chunk[16384];
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef *>(chunk);
        stream.avail_out = sizeof chunk;
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END)
            break;
        const qsizetype produced = static_cast<qsizetype>(sizeof chunk - stream.avail_out);
        // Tested before appending, so the output never grows past the limit, however small the
        // input that expands to it.
        if (out.size() + produced > kMaxInflatedSize) {
            status = Z_MEM_ERROR;
            break;
        }
        out.append(chunk, produced);
        // With the input used up and room left in the chunk, inflate has nothing more to give. A
        // full chunk may still have output waiting, so that case takes another round.
        if (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) {
            status = Z_DATA_ERROR; // the stream ends before its end marker
            break;
        }
    }
    // Each way out of the loop passes here, since inflateInit's memory must be released on failure
    // too.
    inflateEnd(&stream);
    return status == Z_STREAM_END ? out : QByteArray();
}
