#include "conversation/photo_geometry.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{

constexpr TPhotoFrame kFrame{12, 8, 60, 420};
const QRect kFullHd(0, 0, 1920, 1080);

struct FitCase {
    const char *name;
    QSize picture;
    std::optional<QRect> monitor;
    QSize fitted;
    QSize window;
};

TEST(PhotoGeometry, PictureFitsTheMonitorAndTheWindowFramesIt)
{
    const FitCase cases[] = {
        // Too wide, then still too tall: neither side ends above the monitor's height.
        {"4000x3000 on full HD", {4000, 3000}, kFullHd, {1080, 810}, {1104, 826}},
        {"wide panorama", {6000, 1000}, kFullHd, {1920, 320}, {1944, 420}},
        {"tall portrait", {1000, 3000}, kFullHd, {360, 1080}, {420, 1096}},
        {"fits as it is", {1280, 960}, kFullHd, {1280, 960}, {1304, 976}},
        {"exactly the monitor", {1920, 1080}, kFullHd, {1920, 1080}, {1944, 1096}},
        {"small picture keeps its size", {300, 200}, kFullHd, {300, 200}, {420, 420}},
        {"no monitor: own size", {4000, 3000}, std::nullopt, {4000, 3000}, {4024, 3016}},
        {"no picture", {0, 0}, kFullHd, {0, 0}, {420, 420}},
        {"small second monitor left of the first",
         {2000, 1500},
         QRect(-1280, 0, 1280, 1024),
         {1280, 960},
         {1304, 976}},
        {"portrait monitor", {4000, 3000}, QRect(1920, 0, 1080, 1920), {1080, 810}, {1104, 826}},
    };
    for (const FitCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QSize fitted = PhotoFittedSize(c.picture, c.monitor, 96);
        EXPECT_EQ(fitted, c.fitted);
        EXPECT_EQ(PhotoWindowSize(fitted, c.monitor, false, kFrame), c.window);
    }
}

TEST(PhotoGeometry, AbovePpi96TheWindowIsIts96DpiLookScaledSoTheInfoBarKeepsItsRoom)
{
    // The bar's buttons and texts scale with the DPI: a window holding the picture's own pixels
    // would leave a small photo's name and date line half their room at 192 DPI.
    const QRect uhd(0, 0, 3840, 2160);
    const struct {
        int32_t ppi;
        QSize picture;
        QSize fitted;
    } cases[] = {
        {96, {604, 453}, {604, 453}},
        {144, {604, 453}, {906, 680}},
        {192, {604, 453}, {1208, 906}},
        // Still reduced to the monitor, whose pixels are the device's.
        {192, {2560, 1920}, {2160, 1620}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ppi);
        EXPECT_EQ(PhotoFittedSize(c.picture, uhd, c.ppi), c.fitted);
        const int32_t scale = c.ppi;
        const TPhotoFrame frame{12 * scale / 96, 8 * scale / 96, 60 * scale / 96, 420 * scale / 96};
        const QSize window =
            PhotoWindowSize(PhotoFittedSize({604, 453}, uhd, c.ppi), uhd, false, frame);
        // The room left of the three buttons grows with the DPI like the texts drawn in it.
        EXPECT_EQ((window.width() - 2 * frame.MX - 3 * frame.S) * 96 / scale, 604 - 180);
    }
}

TEST(PhotoGeometry, MaximizedWindowIsTheMonitorAndCentringPutsItExactlyOverIt)
{
    // Maximized mode has no frame: the window is the monitor itself.
    const TPhotoFrame maxFrame{0, 0, 60, 420};
    const QRect monitors[] = {kFullHd, QRect(1920, 0, 2560, 1440), QRect(-1280, -200, 1280, 1024),
                              QRect(0, 1080, 1024, 768)};
    for (const QRect &monitor : monitors) {
        SCOPED_TRACE(monitor.x());
        const QSize size = PhotoWindowSize({300, 200}, monitor, true, maxFrame);
        EXPECT_EQ(size, monitor.size());
        EXPECT_EQ(QRect(PhotoCentredPos(monitor, size), size), monitor);
    }
    EXPECT_EQ(PhotoWindowSize({300, 200}, std::nullopt, true, maxFrame), QSize(420, 420));
}

TEST(PhotoGeometry, CentringOnMonitorsAnywhereOnTheDesktop)
{
    const struct {
        QRect monitor;
        QSize window;
        QPoint pos;
    } cases[] = {
        {kFullHd, {1104, 826}, {408, 127}},
        {QRect(1920, 0, 1920, 1080), {420, 420}, {2670, 330}},
        {QRect(-1280, 0, 1280, 1024), {421, 421}, {-850, 302}},
        {QRect(0, -768, 1024, 768), {1304, 976}, {-140, -872}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PhotoCentredPos(c.monitor, c.window), c.pos) << c.monitor.x();
}

TEST(PhotoGeometry, ControlRectanglesSitOnTheInnerArea)
{
    const QSize client(1104, 826);
    EXPECT_EQ(PhotoInnerRect(client, kFrame), QRect(12, 8, 1080, 810));
    EXPECT_EQ(PhotoInfoBarRect(client, kFrame, false), QRect(12, 8, 1080, 60));
    EXPECT_EQ(PhotoInfoBarRect(client, kFrame, true), QRect(0, 0, 1080, 60));

    const auto bar = PhotoBarButtonRects(client, kFrame, false);
    EXPECT_EQ(bar[0], QRect(912, 8, 60, 60));  // menu
    EXPECT_EQ(bar[1], QRect(972, 8, 60, 60));  // maximize
    EXPECT_EQ(bar[2], QRect(1032, 8, 60, 60)); // close, at the bar's right end
    EXPECT_EQ(PhotoBarButtonRects(client, kFrame, true)[2], QRect(1020, 0, 60, 60));

    const auto arrows = PhotoArrowRects(client, kFrame, false);
    EXPECT_EQ(arrows[0], QRect(12, 8 + 405 - 30, 60, 60));
    EXPECT_EQ(arrows[1], QRect(1032, 383, 60, 60));

    // Maximized: full-height strips under the info bar.
    const TPhotoFrame maxFrame{0, 0, 60, 420};
    const auto strips = PhotoArrowRects({1920, 1080}, maxFrame, true);
    EXPECT_EQ(strips[0], QRect(0, 60, 60, 1020));
    EXPECT_EQ(strips[1], QRect(1860, 60, 60, 1020));
}

} // namespace
