// One avatar job as the worker does it: a 100 × 100 JPEG read from the photo cache, decoded,
// scaled to the three sides of the DPI class and cut by the skin's masks. Run from build/bin so
// that the program's skin loads.
#include "controls/skin_manager.h"
#include "foundation/paths.h"
#include "foundation/picture_files.h"
#include "platform/dpi_scale.h"
#include "platform/image_codecs.h"
#include "render/avatar_thread.h"

#include <QGuiApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace
{

const QString kUrl = QStringLiteral("https://pp.example/bench.jpg");

bool WritePhoto()
{
    Bitmap photo(100, 100, pf24bit);
    for (int y = 0; y < 100; ++y) {
        uint8_t *p = photo.scanLine(y);
        for (int x = 0; x < 100; ++x, p += 3) {
            p[0] = uint8_t(40 + x);
            p[1] = uint8_t(60 + y);
            p[2] = uint8_t((x * y) & 0xFF);
        }
    }
    return SaveStreamToFile(GetPhotoCachePath(kUrl), EncodeJpeg(photo, 90));
}

void AvatarJob(benchmark::State &state)
{
    static const int32_t kPpi[4] = {96, 120, 144, 192};
    SetScreenPixelsPerInch(kPpi[state.range(0)]);
    ClearDpiCache();
    for (auto _ : state) {
        TAvatarResult result;
        result.Job.Url = kUrl;
        if (!TAvatarThread::DoJob(result)) {
            state.SkipWithError("the job failed");
            break;
        }
        benchmark::DoNotOptimize(result.Small.bits());
    }
}
BENCHMARK(AvatarJob)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    QGuiApplication app(argc, argv);
    TSkinMan skins;
    if (!skins.FindSkins() || !skins.LoadSkin(QStringLiteral("Velto.uis")) || !WritePhoto()) {
        std::fprintf(stderr, "no skin in %s, or the photo cache can't be written\n",
                     qPrintable(GetUIDir()));
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
