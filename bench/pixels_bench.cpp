// Picture scaling, halving and JPEG decoding, with Qt's own smooth scaling of the same picture
// for comparison. Copies of the source made for the in-place operations are not timed.
#include "platform/bitmap.h"
#include "platform/image_codecs.h"
#include "platform/resample.h"

#include <QImage>

#include <benchmark/benchmark.h>

namespace
{

// A photo-like picture: smooth gradients with fine detail, so no pass can skip work.
Bitmap makePicture(int width, int height, TPixelFormat format)
{
    Bitmap bitmap(width, height, format);
    const int bpp = PixelFormatBits(format) / 8;
    // A fixed seed, stepped once per pixel whatever the format, gives every run the same picture
    // and gives the 24-bit and 32-bit versions the same colours.
    uint32_t noise = 12345;
    for (int y = 0; y < height; ++y) {
        uint8_t *p = bitmap.scanLine(y);
        for (int x = 0; x < width; ++x, p += bpp) {
            // Unsigned arithmetic wraps at 32 bits by rule. The low bits of such a generator
            // repeat after a few steps, so five bits from bit 16 up are taken, a value from 0 to
            // 31.
            noise = noise * 1103515245u + 12345u;
            const int n = static_cast<int>((noise >> 16) & 31);
            // The mask lets bright values wrap: at x = 1999 of 2000 the gradient gives 254, and
            // with n = 31 the sum 285 is stored as 29.
            p[0] = static_cast<uint8_t>((x * 255 / width + n) & 0xFF);
            p[1] = static_cast<uint8_t>((y * 255 / height + n) & 0xFF);
            p[2] = static_cast<uint8_t>(((x + y) * 127 / (width + height) + n) & 0xFF);
            // A 24-bit pixel has three bytes; a fourth write would land outside it.
            if (bpp == 4)
                p[3] = 255;
        }
    }
    return bitmap;
}

void Spline36(benchmark::State &state, TPixelFormat format)
{
    const Bitmap source = makePicture(2000, 1500, format);
    for (auto _ : state) {
        // The resampling shrinks its own bitmap, so every pass needs the full-size picture again;
        // otherwise the second would start from 200 × 150.
        state.PauseTiming();
        Bitmap bitmap;
        bitmap.assign(source);
        state.ResumeTiming();
        const bool done = format == pf24bit ? ResampleBitmap24(bitmap, 200, 150, kFilterSpline36)
                                            : ResampleBitmap32(bitmap, 200, 150, kFilterSpline36);
        benchmark::DoNotOptimize(done);
    }
}

void QtSmooth(benchmark::State &state, TPixelFormat format)
{
    const Bitmap source = makePicture(2000, 1500, format);
    const QImage image = source.image();
    for (auto _ : state) {
        state.PauseTiming();
        QImage copy = image.copy();
        state.ResumeTiming();
        // Both sizes are 4:3, so ignoring the aspect ratio distorts nothing and gives exactly the
        // size the other resampler is asked for.
        QImage scaled = copy.scaled(200, 150, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        benchmark::DoNotOptimize(scaled.constBits());
    }
}

void Halve(benchmark::State &state, TPixelFormat format)
{
    const Bitmap source = makePicture(4000, 3000, format);
    for (auto _ : state) {
        state.PauseTiming();
        Bitmap bitmap;
        bitmap.assign(source);
        state.ResumeTiming();
        const bool done = format == pf24bit ? HalveBitmap24(bitmap) : HalveBitmap32(bitmap);
        benchmark::DoNotOptimize(done);
    }
}

void JpegDecode(benchmark::State &state)
{
    const QByteArray jpeg = EncodeJpeg(makePicture(4000, 3000, pf24bit), 90);
    for (auto _ : state) {
        // A new bitmap per pass keeps the decoder from reusing the pixels of the last one; its
        // making and freeing are timed too.
        Bitmap bitmap;
        benchmark::DoNotOptimize(DecodeJpeg(jpeg, bitmap));
    }
    state.counters["bytes"] = static_cast<double>(jpeg.size());
}

} // namespace

// Both spread large pictures over threads, so they are timed by the wall clock.
BENCHMARK_CAPTURE(Spline36, 24bit_2000x1500_to_200x150, pf24bit)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(QtSmooth, 24bit_2000x1500_to_200x150, pf24bit)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Spline36, 32bit_2000x1500_to_200x150, pf32bit)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(QtSmooth, 32bit_2000x1500_to_200x150, pf32bit)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// Without UseRealTime the library goes by the CPU time of the thread that runs the loop.
BENCHMARK_CAPTURE(Halve, 24bit_4000x3000, pf24bit)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Halve, 32bit_4000x3000, pf32bit)->Unit(benchmark::kMillisecond);
BENCHMARK(JpegDecode)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
