/*
 * Holds large buffers as private page mappings and draws raw pixel rows onto a canvas. A buffer's
 * address and length change together, so a non-null address means there is a mapping to give back,
 * and a move empties its source so that the mapping is released once. Drawing wraps the caller's
 * rows in a QImage without copying them, so they must stay in place during the call.
 */
#include "platform/page_pixels.h"

#include "platform/canvas.h"

#include <sys/mman.h>

#include <utility>

PageBuffer::PageBuffer(size_t size)
{
    if (size == 0)
        return;
    void *memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure with MAP_FAILED, which is not null; stored unchecked it would make
    // valid() true.
    if (memory == MAP_FAILED)
        return;
    data_ = static_cast<uint8_t *>(memory);
    size_ = size;
}

PageBuffer::~PageBuffer()
{
    release();
}

PageBuffer::PageBuffer(PageBuffer &&other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0))
{
}

PageBuffer &PageBuffer::operator=(PageBuffer &&other) noexcept
{
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void PageBuffer::release()
{
    if (data_)
        munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
}

void DrawPixels(Canvas &canvas, const QRect &dest, const uint8_t *bits, int32_t width,
                int32_t height, TPixelFormat format, bool opaque)
{
    if (!bits || width <= 0 || height <= 0)
        return;
    // Rows are padded to 4 bytes: three 24-bit pixels take 9 bytes, but their row takes 12.
    const int32_t stride = BytesPerScanline(width, PixelFormatBits(format));
    if (format == pf24bit) {
        const QImage source(bits, width, height, stride, QImage::Format_BGR888);
        canvas.stretchDraw(dest, source);
    } else if (format == pf32bit && opaque) {
        // The alpha bytes are all 255: the same bytes read as RGB32 draw as a plain copy.
        const QImage source(bits, width, height, stride, QImage::Format_RGB32);
        canvas.stretchDraw(dest, source);
    } else if (format == pf32bit) {
        const QImage source(bits, width, height, stride, QImage::Format_ARGB32_Premultiplied);
        canvas.alphaBlend(dest, source, source.rect(), 255, kBlendPixelAlpha);
    }
}
