#pragma once

#include "platform/bitmap.h"

#include <QByteArray>
#include <QSize>
#include <QString>

#include <cstdint>

// Picture types as their first bytes tell them.
enum TImageType : uint8_t { itNone = 0, itBmp = 1, itJpeg = 2, itPng = 3, itGif = 4 };

// The type of a picture by its signature: PNG first, then JPEG, GIF and BMP; itNone for anything
// else or data shorter than 8 bytes.
uint8_t DetectImageType(const QByteArray &data);

// The picture's size as its header states it, without decoding it; invalid when it can't be read.
// Lets a caller refuse a picture too large for its purpose before any pixel is reserved.
QSize PictureHeaderSize(const QByteArray &data);

// Decodes a PNG, JPEG, GIF (first frame) or BMP picture into Bitmap. Grey and palette PNGs with
// transparency and transparent GIFs become 32-bit bitmaps; JPEGs 24-bit. False, with the bitmap
// unchanged, for an unknown type, a damaged or truncated file, or a picture beyond the picture
// limit. Callers that decode on worker threads hold ImageLock around it.
bool LoadImageStream(const QByteArray &data, Bitmap &bitmap);

// The first frame of a GIF at the picture's own size. Without a transparent colour the result is
// the frame's 8-bit palette picture; with one a 32-bit bitmap whose transparent pixels (and the
// area outside the frame) are 0,0,0,0 and every other pixel opaque.
bool GifToBitmap(const QByteArray &data, Bitmap &bitmap);

// With MinSide the picture comes reduced by 2, 4 or 8 where its shorter side stays at least
// MinSide, for callers that only want a smaller copy.
bool DecodeJpeg(const QByteArray &data, Bitmap &bitmap, QString *error = nullptr,
                int32_t minSide = 0);
// A 24- or 32-bit bitmap as a JPEG file (32-bit colour is taken as drawn over black); empty on
// failure.
QByteArray EncodeJpeg(const Bitmap &bitmap, int quality);

// Uncompressed BMP files: 1, 4 and 8 bits with a palette, 16 and 32 bits with or without bit
// fields, 24 bits; bottom-up or top-down.
bool DecodeBmp(const QByteArray &data, Bitmap &bitmap, QString *error = nullptr);
