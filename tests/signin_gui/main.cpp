#include "support/test_home.h"
#include "support/xvfb.h"

#include "controls/program_style.h"
#include "platform/row_threads.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

// The sign-in pages typed into with real key strokes: the binary starts an X server of its own
// and runs its QApplication on it. Where there is none it runs offscreen and its tests skip (or
// fail with CI set). Listing the tests needs no display.
int main(int argc, char **argv)
{
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    QTemporaryDir home;
    torva::test::IsolateTestProcess(home);
    auto xvfb = std::make_unique<torva::test::Xvfb>();
    if (!listing && torva::test::Xvfb::IsInstalled() && xvfb->Start()) {
        qputenv("DISPLAY", xvfb->Display().toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    int status = 0;
    {
        QApplication app(argc, argv);
        InstallProgramStyle();
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    StopRowThreads();
    return status;
}
