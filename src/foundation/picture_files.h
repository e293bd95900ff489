#pragma once

#include "platform/bitmap.h"
#include "platform/image_codecs.h"

#include <QByteArray>
#include <QRect>
#include <QString>

#include <cstdint>
#include <memory>

class ResourcePack;

// Pictures from files, resources and the clipboard, whole-file reads and writes, zlib byte
// strings. Nothing here takes a lock: callers decoding on worker threads hold ImageLock.

// Reads the file and decodes it as LoadImageStream does.
bool LoadImageFile(const QString &fileName, Bitmap &bitmap);

// The chat background file decoded, or null when it is missing, empty, larger than any
// background the program writes, or undecodable. The caller holds ImageLock.
std::unique_ptr<Bitmap> ReadBackgroundFile(const QString &path);

// The whole file; false (with Data empty) when it is missing, unreadable, empty or too large
// for memory.
bool LoadFileToStream(const QString &fileName, QByteArray &data);

// Writes Data through a temporary file that replaces the old one only when complete, so a
// failed write keeps the old file. False for empty data, a read-only existing file, or any
// write error.
bool SaveStreamToFile(const QString &fileName, const QByteArray &data);

// The data block ResId of the resource library; empty without it.
QByteArray LoadUIResource(uint16_t resId);

// Decodes the WebP data block ResId of Module into Bitmap with the process's WebP decoder, in the
// bitmap's own format (24 or 32 bits). Nothing without the decoder or the block; an undecodable
// block leaves the bitmap as it was.
void LoadWebpResource(Bitmap &bitmap, const ResourcePack *module, uint16_t resId);

// Resamples a 24- or 32-bit bitmap with Spline36; other formats, an empty bitmap or the current
// size change nothing.
void ResizeBitmap(Bitmap &bitmap, int32_t width, int32_t height);

// Scales Width × Height down, keeping the ratio, so that no side exceeds Max (without Cover), or
// so that the shorter side of a portrait picture or the height does not (with Cover). False, and
// nothing changed, when both sides are already within Max or one is not positive. Sides are
// rounded halves to even and never fall below 1.
bool FitSize(int32_t max, int32_t &width, int32_t &height, bool cover);

// Shrinks R (keeping its top-left corner and its ratio) into Bounds less Margin on each side, or
// with Grow enlarges a smaller R until it reaches Bounds' width or height. True when R changed
// size.
bool FitRect(const QRect &bounds, QRect &rect, int32_t margin, bool grow);

// The clipboard's picture as a JPEG file of quality 100 in the temporary folder; its path, or
// empty when the clipboard holds no picture or the file cannot be written.
QString PasteScreenshot();

// The zlib stream of Data at the highest compression level.
QByteArray ZCompressBytes(const QByteArray &data);

// The inflated zlib stream; empty for a damaged or truncated stream or one that would inflate
// beyond kMaxInflatedSize.
constexpr qsizetype kMaxInflatedSize = 64 * 1024 * 1024;
QByteArray ZDecompressBytes(const QByteArray &data);
