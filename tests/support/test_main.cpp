#include "test_home.h"

#include "controls/program_style.h"
#include "platform/row_threads.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Every test binary runs with a QApplication on the offscreen platform, so that widgets, timers
// and posted events behave as in the program without a display. The user's data, configuration
// and runtime folders point into a temporary folder, so that no test touches a real profile,
// autostart entry or lock; tests that need their own set them again.
int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    torva::test::IsolateTestProcess(home);
    QApplication app(argc, argv);
    // The program's own style, as every window of the program has it.
    InstallProgramStyle();
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    StopRowThreads();
    return status;
}
