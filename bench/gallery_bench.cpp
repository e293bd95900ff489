// The background gallery filled from a folder of 200 photos of 4000 × 3000: the time until the
// last cell shows its picture, and the peak resident memory above what the process held before
// the gallery was made. Run from build/bin.
#include "conversation/gallery.h"
#include "platform/image_codecs.h"
#include "support/process_memory.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>

#include <cstdio>

namespace
{

constexpr int kFiles = 200;
constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

// A photo-like picture: smooth colour with fine noise, so that the file stays under the
// gallery's 2 MB while every pixel still has to be decoded.
QByteArray Photo(int seed)
{
    Bitmap photo(kWidth, kHeight, pf24bit);
    uint32_t noise = 2463534242u + uint32_t(seed);
    for (int y = 0; y < kHeight; ++y) {
        uint8_t *p = photo.scanLine(y);
        for (int x = 0; x < kWidth; ++x, p += 3) {
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            p[0] = uint8_t(x * 255 / kWidth + (noise & 7));
            p[1] = uint8_t(y * 255 / kHeight + seed * 37);
            p[2] = uint8_t((x + y) * 255 / (kWidth + kHeight));
        }
    }
    return EncodeJpeg(photo, 80);
}

// Starts the peak count again from the present use.
void ResetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir folder;
    QStringList files;
    for (int i = 0; i < kFiles; ++i) {
        // A few different photos, each written under many names: the gallery decodes each file.
        static QByteArray photos[4];
        QByteArray &photo = photos[i % 4];
        if (photo.isEmpty())
            photo = Photo(i % 4);
        const QString path =
            folder.filePath(QStringLiteral("photo%1.jpg").arg(i, 3, 10, QLatin1Char('0')));
        QFile file(path);
        if (photo.size() > TVeltoGallery::kMaxFileSize || !file.open(QIODevice::WriteOnly) ||
            file.write(photo) != photo.size()) {
            std::fprintf(stderr, "can't write %s (%lld bytes)\n", qPrintable(path),
                         static_cast<long long>(photo.size()));
            return 1;
        }
        files << path;
    }
    std::printf("files: %d of %d x %d, %lld bytes each\n", kFiles, kWidth, kHeight,
                static_cast<long long>(QFile(files.first()).size()));

    QWidget container;
    container.resize(340, 420);
    ResetPeak();
    const long startKb = ProcessMemoryKb("VmRSS:");
    QElapsedTimer timer;
    timer.start();
    int loaded = 0;
    {
        TVeltoGallery gallery(&container, 3, false);
        gallery.Viewer()->setGeometry(0, 0, 315, 420);
        gallery.AddFiles(files);
        // Counts the cells as they are reported; the gallery's own handler runs first.
        while (loaded < kFiles) {
            app.processEvents(QEventLoop::WaitForMoreEvents, 100);
            loaded = 0;
            for (TVirtualNode *n = gallery.Viewer()->GetFirst(); n;
                 n = gallery.Viewer()->GetNext(n))
                for (const TThumbInfo &cell : TVeltoViewer::GetNodeData<TGalleryRow>(n)->Cells)
                    loaded += cell.Used && cell.LoadState != TThumbInfo::lsLoading ? 1 : 0;
        }
        const qint64 ms = timer.elapsed();
        const long peakKb = ProcessMemoryKb("VmHWM:");
        std::printf("time to the last cell: %lld ms (%.1f ms a picture)\n",
                    static_cast<long long>(ms), double(ms) / kFiles);
        std::printf("resident at start: %ld kB, peak: %ld kB, peak above start: %.1f MB\n", startKb,
                    peakKb, double(peakKb - startKb) / 1024.0);
        std::printf("kept by the cells: %.1f MB (cell side %d)\n",
                    double(gallery.KeptBytes()) / (1024.0 * 1024.0), gallery.CellSide());
    }
    return 0;
}
