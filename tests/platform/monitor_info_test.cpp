/*
 * Checks the choice of a monitor first as rectangle arithmetic on a fixed desk, where the answer
 * is an index, then on real widgets, where it is a QScreen.
 */
#include "platform/monitor_info.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

namespace
{

// Two monitors side by side, the second one taller and placed lower, as desks often have them.
const QList<QRect> kDesk = {QRect(0, 0, 1920, 1080), QRect(1920, -200, 1280, 1440)};

TEST(MonitorOfRect, TheMonitorHoldingMostOfTheWindowElseTheNearest)
{
    struct Case {
        const char *Name;
        QRect Window;
        int Monitor;
    };
    // An 800 wide window at x 1700 has 220 columns on the first monitor and 580 on the second, so
    // 1 wins. The empty rectangle covers no area, so only its position can decide.
    const Case cases[] = {
        {"inside the first", QRect(100, 100, 800, 600), 0},
        {"inside the second", QRect(2100, 300, 800, 600), 1},
        {"across, mostly on the second", QRect(1700, 100, 800, 600), 1},
        {"across, mostly on the first", QRect(1400, 100, 800, 600), 0},
        {"above the first, where only the second reaches", QRect(1800, -180, 400, 100), 1},
        {"off to the right", QRect(4000, 0, 300, 300), 1},
        {"off to the left", QRect(-900, 500, 300, 300), 0},
        {"below both, nearer the first", QRect(800, 1500, 300, 300), 0},
        {"empty, in the second", QRect(2500, 600, 0, 0), 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MonitorOfRect(kDesk, c.Window), c.Monitor) << c.Name;
    // Without monitors there is no nearest one either: -1 is not a usable index.
    EXPECT_EQ(MonitorOfRect({}, QRect(0, 0, 10, 10)), -1);
}

TEST(MonitorOfWindow, AWindowOnTheOnlyScreenIsOnIt)
{
    QWidget window;
    window.setGeometry(10, 10, 200, 100);
    // A child's geometry is relative to its parent, not to the desktop.
    QWidget child(&window);
    EXPECT_EQ(MonitorOfWindow(&child), QGuiApplication::primaryScreen());
    EXPECT_EQ(MonitorOfWindow(nullptr), QGuiApplication::primaryScreen());
}

} // namespace
