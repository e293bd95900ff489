/*
 * Checks the geometry rules for windows first as plain rectangle arithmetic and then on a real
 * QWidget. PullIntoWorkArea moves a frame that has all but left the work area, and
 * WindowCoversMonitor decides from a frame and three state flags whether a monitor is taken by a
 * full-screen window. The last test goes through centring, showing and hiding in that order, since
 * a widget has no window frame until it has been shown.
 */
#include "platform/window_placement.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace
{

TEST(PullIntoWorkArea, BringsLostWindowsBack)
{
    const QRect wa(0, 0, 1920, 1040);
    struct Case {
        const char *what;
        QRect frame, workArea, expected;
    };
    // Sideways, what counts is the width still inside. At x = -390 a frame 400 wide shows 10 px
    // and moves to 0; at -360 it shows 40 px and stays. On the right, 1920 - 1900 = 20 px is
    // enough, while 10 px moves it to 1920 - 400 = 1520. A frame lost below gets its top at half
    // the work area's height: 1040 / 2 = 520, or -1080 + 520 = -560 on the upper monitor.
    const Case cases[] = {
        {"inside stays", QRect(100, 100, 400, 300), wa, QRect(100, 100, 400, 300)},
        {"far above", QRect(100, -500, 400, 300), wa, QRect(100, 0, 400, 300)},
        {"bottom 21 px above", QRect(100, -321, 400, 300), wa, QRect(100, 0, 400, 300)},
        {"bottom 20 px above", QRect(100, -320, 400, 300), wa, QRect(100, -320, 400, 300)},
        {"far left", QRect(-390, 100, 400, 300), wa, QRect(0, 100, 400, 300)},
        {"left, 40 px inside", QRect(-360, 100, 400, 300), wa, QRect(-360, 100, 400, 300)},
        {"10 px left on the right", QRect(1910, 100, 400, 300), wa, QRect(1520, 100, 400, 300)},
        {"20 px on the right", QRect(1900, 100, 400, 300), wa, QRect(1900, 100, 400, 300)},
        {"below", QRect(100, 1030, 400, 300), wa, QRect(100, 520, 400, 300)},
        // A monitor above the primary one: the window goes to the middle of that work area.
        {"below, negative monitor", QRect(100, -10, 400, 300), QRect(0, -1080, 1920, 1040),
         QRect(100, -560, 400, 300)},
        {"right and below", QRect(2000, 1100, 400, 300), wa, QRect(1520, 520, 400, 300)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PullIntoWorkArea(c.frame, c.workArea), c.expected) << c.what;
}

TEST(WindowCoversMonitor, FullScreenOnlyWhenTheWholeMonitorIsCovered)
{
    const QRect monitor(0, 0, 1920, 1080);
    auto window = [](QRect frame, bool max = false, bool full = false, bool shell = false) {
        return TWindowFacts{frame, max, full, shell};
    };
    struct Case {
        const char *what;
        TWindowFacts window;
        bool busy;
    };
    // A frame covers the monitor when it equals it or reaches past it on every side: -8 + 1936 =
    // 1928 passes the edge at 1920, but -8 + 1928 = 1920 only meets it. The full-screen flag
    // counts whatever the size and outweighs maximized; the shell flag outweighs both.
    const Case cases[] = {
        {"exact bounds", window(monitor), true},
        {"larger on every side", window(QRect(-8, -8, 1936, 1096)), true},
        {"ends at the edge", window(QRect(-8, -8, 1928, 1088)), false},
        {"smaller", window(QRect(0, 0, 1920, 1040)), false},
        {"maximized", window(monitor, true), false},
        {"full-screen state", window(QRect(0, 0, 800, 600), false, true), true},
        {"full-screen and maximized", window(monitor, true, true), true},
        {"desktop or panel", window(monitor, false, true, true), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(WindowCoversMonitor(c.window, monitor), c.busy) << c.what;
}

TEST(WindowPlacement, CentresAndPullsBackOnTheScreen)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    QWidget form;
    form.resize(200, 100);
    // The expected centre is that of the primary screen, so the check relies on the cursor being
    // there.
    CenterOnCursorMonitor(&form, true);
    EXPECT_EQ(form.frameGeometry().center(), area.center());

    // Only 10 px of the hidden window inside the work area: moved back to the right edge.
    form.move(area.x() + area.width() - 10, area.y() + 10);
    ShowFormInWorkArea(&form, false, false);
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.pos(), QPoint(area.x() + area.width() - 200, area.y() + 10));
    HideForm(&form);
    EXPECT_FALSE(form.isVisible());

    // Shown once, the window has its frame, and the frame is what is kept inside.
    form.move(area.x() + area.width() - 10, area.y() + 10);
    ShowFormNoActivate(&form, false);
    EXPECT_TRUE(form.isVisible());
    // Showing without activation must not leave this attribute set, or later ordinary shows would
    // not activate the window either.
    EXPECT_FALSE(form.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(form.frameGeometry().x() + form.frameGeometry().width(), area.x() + area.width());

    DisableTouchGestures(&form);
    EXPECT_FALSE(form.testAttribute(Qt::WA_AcceptTouchEvents));
    // Without an X connection no window is known to cover the screen.
    EXPECT_FALSE(IsMonitorCoveredByFullScreen(screen));
    EXPECT_FALSE(IsMonitorCoveredByFullScreen(nullptr));
}

} // namespace
