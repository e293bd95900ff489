#pragma once

#include "platform/webp_decoder.h"
#include "render/emoji_man.h"
#include "render/emoji_table.h"
#include "support/paint_count.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QThread>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace torva::test
{

// Holds the decoding of one of the program's emoji sheets inside the WebP decoder until Open(),
// then gives it solid blue pixels, which no emoji of the real sheets has: a test can tell which
// sheet a picture was drawn from, and whether the window's thread waited for the decoding. A
// decoding on the main thread is not held (the test would only hang); it is recorded. One gate
// at a time.
class EmojiSheetGate
{
public:
    static constexpr QRgb kBlue = 0xFF0000FFu;

    explicit EmojiSheetGate(uint8_t large)
    {
        // The large sheet's gate holds the small one first: only the large one goes through the
        // decoder.
        if (large == 1) {
            EmojiMan->GetSheet(0);
            QElapsedTimer clock;
            clock.start();
            while (!EmojiMan->IsSmallSheetDecoded() && clock.elapsed() < 20000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        State &s = Shared();
        const std::lock_guard lock(s.Lock);
        s.Entered = s.Opened = s.OnMainThread = false;
        s.Real = WebpDecoder->WebPDecodeBGRAInto;
        s.Stride = EmojiMan->GetEmojiSize(large, true).width() * kEmojiSheetColumns * 4;
        WebpDecoder->WebPDecodeBGRAInto = &Decode;
    }

    ~EmojiSheetGate()
    {
        Open();
        WebpDecoder->WebPDecodeBGRAInto = Shared().Real;
    }

    EmojiSheetGate(const EmojiSheetGate &) = delete;
    EmojiSheetGate &operator=(const EmojiSheetGate &) = delete;

    // Whether a decoding of the sheet came in within the time.
    bool WaitEntered()
    {
        State &s = Shared();
        std::unique_lock lock(s.Lock);
        return s.Changed.wait_for(lock, std::chrono::seconds(10), [&] { return s.Entered; });
    }

    bool EnteredOnMainThread()
    {
        const std::lock_guard lock(Shared().Lock);
        return Shared().OnMainThread;
    }

    void Open()
    {
        State &s = Shared();
        const std::lock_guard lock(s.Lock);
        s.Opened = true;
        s.Changed.notify_all();
    }

    // The squares of blue pixels in a picture, each found from its top-left pixel.
    static std::vector<QRect> BlueSquares(const QImage &picture)
    {
        const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
        std::vector<QRect> squares;
        auto blue = [&](int x, int y) {
            return image.rect().contains(x, y) && image.pixel(x, y) == kBlue;
        };
        auto inside = [&](int x, int y) {
            for (const QRect &r : squares)
                if (r.contains(x, y))
                    return true;
            return false;
        };
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                if (!blue(x, y) || inside(x, y))
                    continue;
                int w = 0, h = 0;
                while (blue(x + w, y))
                    ++w;
                while (blue(x, y + h))
                    ++h;
                squares.emplace_back(x, y, w, h);
            }
        return squares;
    }

    // The small sheet's cell of the emoji, smoothly scaled to Size over an opaque background: what
    // stands in for the large emoji, give or take the scaling's rounding.
    static QImage SmallCellScaled(TEmoji emoji, QSize size, QRgb background)
    {
        const int32_t edge = EmojiMan->GetEmojiSize(0, true).width();
        const QImage cell =
            EmojiMan->GetSheet(0).image().copy(emoji.Col * edge, emoji.Row * edge, edge, edge);
        QImage picture(size, QImage::Format_ARGB32_Premultiplied);
        picture.fill(background);
        QPainter painter(&picture);
        painter.drawImage(QPoint(0, 0),
                          cell.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        painter.end();
        return picture.convertToFormat(QImage::Format_ARGB32);
    }

    // The mean difference of two pictures of one size over their colour channels, 0 to 255.
    static double MeanDifference(const QImage &a, const QImage &b)
    {
        const QImage x = a.convertToFormat(QImage::Format_ARGB32);
        const QImage y = b.convertToFormat(QImage::Format_ARGB32);
        if (x.size() != y.size() || x.isNull())
            return 255;
        double sum = 0;
        for (int j = 0; j < x.height(); ++j)
            for (int i = 0; i < x.width(); ++i) {
                const QRgb p = x.pixel(i, j);
                const QRgb q = y.pixel(i, j);
                sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                       std::abs(qBlue(p) - qBlue(q));
            }
        return sum / (3.0 * x.width() * x.height());
    }

    // How many pixels outside the squares differ between two pictures of one size.
    static int DifferentOutside(const QImage &a, const QImage &b, const std::vector<QRect> &squares)
    {
        const QImage x = a.convertToFormat(QImage::Format_ARGB32);
        const QImage y = b.convertToFormat(QImage::Format_ARGB32);
        if (x.size() != y.size())
            return x.width() * x.height();
        int different = 0;
        for (int j = 0; j < x.height(); ++j)
            for (int i = 0; i < x.width(); ++i) {
                bool inside = false;
                for (const QRect &r : squares)
                    inside = inside || r.contains(i, j);
                different += !inside && x.pixel(i, j) != y.pixel(i, j);
            }
        return different;
    }

private:
    struct State {
        std::mutex Lock;
        std::condition_variable Changed;
        TWebpDecoder::TDecodeInto Real = nullptr;
        int Stride = 0;
        bool Entered = false;
        bool Opened = false;
        bool OnMainThread = false;
    };

    static State &Shared()
    {
        static State state;
        return state;
    }

    static uint8_t *Decode(const uint8_t *data, size_t size, uint8_t *output, size_t outputSize,
                           int stride)
    {
        State &s = Shared();
        std::unique_lock lock(s.Lock);
        if (stride != s.Stride) {
            const TWebpDecoder::TDecodeInto real = s.Real;
            lock.unlock();
            return real(data, size, output, outputSize, stride);
        }
        s.Entered = true;
        s.OnMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        s.Changed.notify_all();
        if (!s.OnMainThread)
            s.Changed.wait_for(lock, std::chrono::seconds(30), [&] { return s.Opened; });
        for (size_t i = 0; i + 3 < outputSize; i += 4) {
            output[i] = 255;
            output[i + 1] = 0;
            output[i + 2] = 0;
            output[i + 3] = 255;
        }
        return output;
    }
};

class LargeSheetGate : public EmojiSheetGate
{
public:
    LargeSheetGate() : EmojiSheetGate(1) {}
};

class SmallSheetGate : public EmojiSheetGate
{
public:
    SmallSheetGate() : EmojiSheetGate(0) {}
};

} // namespace torva::test
