/*
 * Binds three libwebp functions from a shared library at run time and decodes a picture through
 * them into a Bitmap. LoadDecoderFrom fills the function pointers, Decode refuses to work until
 * all three are set, and unload clears them together with the module. Decode judges the size
 * stated in the picture's header before it allocates the pixel buffer, then decodes into that
 * buffer and hands it on to BytesToBitmap.
 */
#include "platform/webp_decoder.h"

#include "platform/pixel_ops.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>

#include <new>
#include <vector>

std::unique_ptr<TWebpDecoder> WebpDecoder;

namespace
{

// A lossy macroblock of 16 × 16 pixels costs more than a bit in its modes alone; a lossless
// picture can state pixels that cost nothing, and libwebp then holds the whole picture, so any
// WebP is held to the lossy bound above a size whose buffers cost little.
bool webpFitsData(int64_t pixels, qsizetype dataSize)
{
    constexpr int64_t kFreePixels = 1024 * 1024;
    // 256 pixels to a bit make 256 * 8 = 2048 to a byte, so a 4000 × 3000 picture needs about 5860
    // bytes of data.
    return pixels <= kFreePixels || DataCanHold(pixels, dataSize, 256 * 8);
}

} // namespace

TWebpDecoder::~TWebpDecoder()
{
    unload();
}

void TWebpDecoder::unload()
{
    if (Module != nullptr)
        dlclose(Module);
    // Cleared with the module, since the addresses point into code that dlclose may unmap.
    Module = nullptr;
    WebPGetInfo = nullptr;
    WebPDecodeBGRInto = nullptr;
    WebPDecodeBGRAInto = nullptr;
}

QString TWebpDecoder::LibraryPath()
{
    return QDir(QCoreApplication::applicationDirPath())
        .filePath(QStringLiteral("Libs/tools/imgdec.dll"));
}

bool TWebpDecoder::LoadDecoder()
{
    return LoadDecoderFrom(LibraryPath());
}

bool TWebpDecoder::LoadDecoderFrom(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return false;
    // Past this point the earlier library is gone, even if the new one fails to load.
    unload();
    Module = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (Module == nullptr)
        return false;
    WebPGetInfo = reinterpret_cast<TGetInfo>(dlsym(Module, "WebPGetInfo"));
    WebPDecodeBGRInto = reinterpret_cast<TDecodeInto>(dlsym(Module, "WebPDecodeBGRInto"));
    WebPDecodeBGRAInto = reinterpret_cast<TDecodeInto>(dlsym(Module, "WebPDecodeBGRAInto"));
    // A library that lacks an entry point stays open until the next unload; Decode checks all
    // three pointers itself.
    return WebPGetInfo != nullptr && WebPDecodeBGRInto != nullptr && WebPDecodeBGRAInto != nullptr;
}

bool TWebpDecoder::Decode(Bitmap &bitmap, const QByteArray &data) const
{
    if (WebPGetInfo == nullptr || WebPDecodeBGRInto == nullptr || WebPDecodeBGRAInto == nullptr)
        return false;
    const TPixelFormat format = bitmap.pixelFormat();
    if (format != pf24bit && format != pf32bit)
        return false;
    const auto *bytes = reinterpret_cast<const uint8_t *>(data.constData());
    const size_t size = static_cast<size_t>(data.size());
    int width = 0;
    int height = 0;
    if (WebPGetInfo(bytes, size, &width, &height) == 0 || !PictureSizeAllowed(width, height) ||
        !webpFitsData(int64_t(width) * height, data.size()))
        return false;
    const int32_t stride = BytesPerScanline(width, PixelFormatBits(format));
    std::vector<uint8_t> buffer;
    try {
        buffer.assign(static_cast<size_t>(stride) * static_cast<size_t>(height), 0);
    } catch (const std::bad_alloc &) {
        return false;
    }
    const TDecodeInto decode = format == pf24bit ? WebPDecodeBGRInto : WebPDecodeBGRAInto;
    // libwebp returns the output pointer on success and null on failure.
    if (decode(bytes, size, buffer.data(), buffer.size(), stride) != buffer.data())
        return false;
    // Built apart from the caller's bitmap, which is replaced only after the last step that can
    // fail.
    Bitmap result(0, 0, format);
    if (!BytesToBitmap(result, buffer.data(), buffer.size(), width, height, stride))
        return false;
    bitmap = std::move(result);
    return true;
}
