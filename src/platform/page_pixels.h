#pragma once

#include "platform/bitmap.h"

#include <QRect>

#include <cstddef>
#include <cstdint>

class Canvas;

// Memory of whole pages taken straight from the system (an anonymous mapping), for large
// buffers that live long and should not fragment the heap. Zero-filled; empty when the size is 0
// or the memory could not be had.
class PageBuffer
{
public:
    PageBuffer() = default;
    explicit PageBuffer(size_t size);
    ~PageBuffer();
    PageBuffer(PageBuffer &&other) noexcept;
    PageBuffer &operator=(PageBuffer &&other) noexcept;
    PageBuffer(const PageBuffer &) = delete;
    PageBuffer &operator=(const PageBuffer &) = delete;

    uint8_t *data() const { return data_; }
    size_t size() const { return size_; }
    bool valid() const { return data_ != nullptr; }

private:
    void release();

    uint8_t *data_ = nullptr;
    size_t size_ = 0;
};

// Draws raw pixels laid out as a Bitmap's (rows top-down, aligned to 4 bytes; B,G,R or
// premultiplied B,G,R,A) stretched into Dest: 24-bit pixels smoothed, 32-bit ones blended by
// their alpha, or, when Opaque says no pixel is translucent, copied and smoothed without any
// conversion. Other formats draw nothing.
void DrawPixels(Canvas &canvas, const QRect &dest, const uint8_t *bits, int32_t width,
                int32_t height, TPixelFormat format, bool opaque);
