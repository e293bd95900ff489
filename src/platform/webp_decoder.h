#pragma once

#include "platform/bitmap.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>

// Decodes WebP pictures through the decoding library "imgdec.dll" in Libs/tools beside the
// program, loaded at run time. The entry points are written once by LoadDecoder at start;
// Decode keeps its state on the stack and may run on any thread.
class TWebpDecoder
{
public:
    using TGetInfo = int (*)(const uint8_t *data, size_t size, int *width, int *height);
    using TDecodeInto = uint8_t *(*)(const uint8_t *data, size_t size, uint8_t *output,
                                     size_t outputSize, int stride);

    TWebpDecoder() = default;
    ~TWebpDecoder();
    TWebpDecoder(const TWebpDecoder &) = delete;
    TWebpDecoder &operator=(const TWebpDecoder &) = delete;

    // The library's place beside the program.
    static QString LibraryPath();

    // Loads the library from LibraryPath(). False when the file is missing (a library loaded
    // before stays loaded), cannot be loaded, or lacks one of the entry points.
    bool LoadDecoder();
    bool LoadDecoderFrom(const QString &path);

    // Decodes the whole of Data into a pf24bit bitmap (alpha dropped) or a pf32bit one (alpha
    // premultiplied), as the bitmap's format asks. False, with the bitmap unchanged, for another
    // format, data that is not WebP, a picture beyond the picture limit, or a decoder failure.
    bool Decode(Bitmap &bitmap, const QByteArray &data) const;

    void *Module = nullptr;
    TGetInfo WebPGetInfo = nullptr;
    TDecodeInto WebPDecodeBGRInto = nullptr;
    TDecodeInto WebPDecodeBGRAInto = nullptr;

private:
    void unload();
};

// The process's decoder; null until the controller has loaded it.
extern std::unique_ptr<TWebpDecoder> WebpDecoder;
