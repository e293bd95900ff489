#include <QApplication>

#include <gtest/gtest.h>

// Every test binary runs with a QApplication on the offscreen platform, so that widgets, timers
// and posted events behave as in the program without a display.
int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
