// Pictures as the service, the picture cache or a pasted file may hold them. Built once per
// format (FUZZ_PICTURE_FORMAT), so that each search stays with its own decoder.

#include "platform/image_codecs.h"
#include "platform/png_image.h"
#include "platform/webp_decoder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace
{

enum Format { Png, Jpeg, Gif, Bmp, Webp };

bool decode(const QByteArray &bytes)
{
    Bitmap bitmap;
    switch (FUZZ_PICTURE_FORMAT) {
    case Png: {
        PngImage png;
        if (!png.load(bytes))
            return false;
        PngToRgba(png);
        return png.toBitmap(bitmap);
    }
    case Jpeg:
        return DecodeJpeg(bytes, bitmap);
    case Gif:
        return GifToBitmap(bytes, bitmap);
    case Bmp:
        return DecodeBmp(bytes, bitmap);
    case Webp: {
        static TWebpDecoder decoder;
        static const bool loaded = decoder.LoadDecoderFrom(QStringLiteral(IMGDEC_PATH));
        if (!loaded)
            std::abort();
        Bitmap opaque(0, 0, pf24bit);
        Bitmap alpha(0, 0, pf32bit);
        return decoder.Decode(opaque, bytes) && decoder.Decode(alpha, bytes);
    }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    // The dispatcher by signature sees every format too.
    Bitmap any;
    (void)LoadImageStream(bytes, any);
    (void)decode(bytes);
    return 0;
}
