// The own toast window on a real X server (Xvfb): where it ends up, what a real click does, and
// what it looks like. A binary of its own with its own main, because Qt picks its platform once
// per process.

#include "controls/skin.h"
#include "controls/skin_manager.h"
#include "foundation/timers.h"
#include "platform/row_threads.h"
#include "render/avatars.h"
#include "shell/notification_fixture.h"
#include "shell/toast_window.h"
#include "shell/toasts_man.h"
#include "support/test_home.h"
#include "support/xvfb.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QScreen>

#include <gtest/gtest.h>

using namespace torva::test;

namespace
{

// Starts an X server and checks the notices from outside the program: xdotool reports where a
// window is and makes the clicks, and grabbed images give the colours. main sets gHaveDisplay
// before the tests run, and SetUp reads it to skip or fail where no server started. The tests with
// a manager choose the corner first, then show notices and wait for the slide to end before they
// measure, click or move the pointer. The painting test uses bare windows and steps them by hand.
bool gHaveDisplay = false;

// The geometry X reports for the window, not what Qt believes.
QRect XGeometry(QWidget *window)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"),
                  {QStringLiteral("getwindowgeometry"), QString::number(window->winId())});
    // A null rectangle equals no shown notice, so InPlace takes a timeout as not there yet.
    if (!xdotool.waitForFinished(30000))
        return QRect();
    // A value xdotool does not print stays -1, which matches no window on the screen either.
    int x = -1, y = -1, w = -1, h = -1;
    for (const QString &line : QString::fromUtf8(xdotool.readAllStandardOutput()).split('\n')) {
        // xdotool indents these lines, so they are trimmed before their start is compared.
        const QString t = line.trimmed();
        if (t.startsWith(QLatin1String("Position:")))
            std::sscanf(qPrintable(t), "Position: %d,%d", &x, &y);
        else if (t.startsWith(QLatin1String("Geometry:")))
            std::sscanf(qPrintable(t), "Geometry: %dx%d", &w, &h);
    }
    return QRect(x, y, w, h);
}

// One xdotool run moves the pointer and then clicks, and this returns when xdotool ends. The click
// still has to come through this program's event loop, so callers wait for its effect.
void XClick(QPoint global, int button = 1)
{
    QProcess::execute(QStringLiteral("xdotool"),
                      {QStringLiteral("mousemove"), QString::number(global.x()),
                       QString::number(global.y()), QStringLiteral("click"),
                       QString::number(button)});
}

class ToastOnDesktop : public NotificationFixture
{
protected:
    void SetUp() override
    {
        // Comes before the base SetUp, so nothing is built for a test that cannot run. Both macros
        // return from here, and GoogleTest then leaves out the test's body.
        if (!gHaveDisplay) {
            if (Xvfb::MustFailWhenMissing())
                FAIL() << "Xvfb is needed";
            GTEST_SKIP() << "no Xvfb";
        }
        NotificationFixture::SetUp();
        opts.Opts.PlaySound.Value = false;
        opts.Opts.CurToast.Value = 0;
    }

    // True for an empty list too, so a caller that needs notices must know they were made.
    static bool SlidIn(const TToastsMan &man)
    {
        for (const auto &window : man.Windows())
            if (!window || window->AnimTimer.Active)
                return false;
        return true;
    }

    // The notices have slid in, and the X server has them where they ended: a move reaches
    // the server some time after the window made it.
    static bool InPlace(const TToastsMan &man)
    {
        // Also keeps null entries from the loop below, which uses each window unchecked and starts
        // a process for it.
        if (!SlidIn(man))
            return false;
        for (const auto &window : man.Windows())
            if (XGeometry(window) != window->geometry())
                return false;
        return true;
    }
};

} // namespace

// On the 1280 × 800 screen of Xvfb, three notices stack away from each corner.
TEST_F(ToastOnDesktop, SlidesInAndStacksAtEachCorner)
{
    struct Case {
        int32_t corner;
        int x;
        QList<int> tops;
    };
    // Notices are 340 × 70. At the right x is 1280 - 340 = 940, at the left 0. The first stands 20
    // from the top or bottom edge (800 - 20 - 70 = 710), and each next one is 70 + 20 = 90 further
    // on.
    const Case cases[] = {
        {0, 940, {710, 620, 530}},
        {1, 940, {20, 110, 200}},
        {2, 0, {710, 620, 530}},
        {3, 0, {20, 110, 200}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.corner);
        opts.Opts.ToastAlign.Value = c.corner;
        TToastsMan man(NoBus());
        for (int i = 0; i < 3; ++i)
            man.ShowInfo(QStringLiteral("Notice"), QString::number(i));
        ASSERT_EQ(man.Windows().size(), 3);
        ASSERT_TRUE(processEventsUntil([&] { return InPlace(man); }));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(XGeometry(man.Windows()[i]), QRect(c.x, c.tops[i], 340, 70));
        man.CloseAll();
        // Carries out deletions queued with deleteLater now, while the manager still lives, so no
        // such window lasts into the next corner.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(ToastOnDesktop, AClickOpensAndTheCloseMarkCloses)
{
    opts.Opts.ToastAlign.Value = 1;
    TToastsMan man(NoBus());
    man.ShowMessage(kUser, kUser, QStringLiteral("click me"));
    man.ShowMessage(kChat, kOtherUser, QStringLiteral("close me"));
    // The clicks go to where the notices are on the screen.
    ASSERT_TRUE(processEventsUntil([&] { return InPlace(man); }));
    // In the body of the first notice, whose top left is at 940, 20.
    XClick(QPoint(940 + 150, 20 + 40));
    ASSERT_TRUE(processEventsUntil([&] { return clicks.size() == 1; }));
    EXPECT_EQ(clicks[0].Reason, TToastInfo::rsClicked);
    EXPECT_EQ(clicks[0].PeerId, kUser);
    // Near the right end of the second notice, 15 below its top at 110. This holds only if the
    // second stays in place after the first was clicked.
    XClick(QPoint(940 + 320, 110 + 15));
    ASSERT_TRUE(processEventsUntil([&] { return clicks.size() == 2; }));
    EXPECT_EQ(clicks[1].Reason, TToastInfo::rsClosed);
    EXPECT_EQ(clicks[1].PeerId, kChat);
    // Both fade out and are freed once they report it.
    ASSERT_TRUE(processEventsUntil([&] { return closedPosts == 2; }));
    man.PurgeClosed();
    EXPECT_TRUE(man.Windows().isEmpty());
}

TEST_F(ToastOnDesktop, ThePointerRestingOnItKeepsIt)
{
    opts.Opts.ToastAlign.Value = 1;
    TToastsMan man(NoBus());
    man.ShowMessage(kUser, kUser, QStringLiteral("stay"));
    ASSERT_TRUE(processEventsUntil([&] { return SlidIn(man); }));
    TfrmToast *window = man.Windows()[0];
    const QPoint onIt(940 + 100, 20 + 30);
    QCursor::setPos(onIt);
    // The move goes through the X server, so it is read back before the notice is asked about the
    // pointer.
    ASSERT_TRUE(processEventsUntil([&] { return QCursor::pos() == onIt; }));
    // Called by hand, so the test need not wait out the stay time.
    window->StayTimeout();
    EXPECT_EQ(window->Info.State, TToastInfo::stShown);
    EXPECT_EQ(window->StayTimer.Interval, TfrmToast::kStayLonger);
    // Well outside the notice, which covers 940 to 1279 across and 20 to 89 down.
    const QPoint away(5, 700);
    QCursor::setPos(away);
    ASSERT_TRUE(processEventsUntil([&] { return QCursor::pos() == away; }));
    window->StayTimeout();
    EXPECT_EQ(window->Info.State, TToastInfo::stClosing);
}

// Pictures for review under the build folder, with the close mark's colours probed.
TEST_F(ToastOnDesktop, PaintsInTheSkinsColours)
{
    TSkinMan skins;
    ASSERT_TRUE(skins.FindSkins());
    ASSERT_TRUE(skins.LoadSkin(QStringLiteral("Velto.uis")));
    // Declared before the avatars that use it, so it is destroyed after them.
    TMultiTimers avatarTimers;
    TVeltoAvatars avatars(avatarTimers);
    VeltoAvatars = &avatars;
    // The default pictures the windows draw are rendered on a worker.
    ASSERT_TRUE(processEventsUntil(
        [&] { return avatars.Man().QueuedCount() == 0 && !avatars.Man().IsBusy(); }));
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../toasts");
    // QImage::save makes no folders, so the folder has to exist first.
    QDir().mkpath(dir);
    struct Case {
        const char *file;
        uint8_t kind;
        int64_t peer, from;
        const char *title, *text;
    };
    // The last text holds markup characters; how they are drawn shows only in the picture, as no
    // check covers it.
    const Case cases[] = {
        {"info", TToastInfo::kInformation, 0, 0, "Update ready",
         "Version 1.4 will be installed when you restart the program"},
        {"group", TToastInfo::kMessage, kChat, kOtherUser, "",
         "Shall we take the northern trail on Saturday? It is longer but the views are better"},
        {"dialog", TToastInfo::kMessage, kUser, kUser, "", "See you <b>tomorrow</b> & bring maps"},
    };
    for (const int32_t theme : {0, 1}) {
        opts.Opts.CurToast.Value = theme;
        const TSkinToast *colours = MirnSkin->Toasts.GetToast(theme);
        ASSERT_NE(colours, nullptr);
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.file << " theme " << theme);
            TfrmToast window;
            window.Info.Kind = c.kind;
            window.Info.PeerId = c.peer;
            window.Info.FromId = c.from;
            window.Info.Title = QString::fromUtf8(c.title);
            window.Info.Text = QString::fromUtf8(c.text);
            window.ApplyTheme();
            window.ShowAt(QPoint(100, 100));
            // Steps the slide to its end without the event loop, so the picture shows the final
            // state.
            while (window.AnimTimer.Active)
                window.AnimStep();
            const QImage plain = window.grab().toImage();
            // Also makes sure that the pixels probed below lie inside the image.
            ASSERT_EQ(plain.size(), QSize(340, 70));
            plain.save(dir + QStringLiteral("/%1-%2.png").arg(QLatin1String(c.file)).arg(theme));
            EXPECT_EQ(plain.pixelColor(200, 5), ToQColor(colours->Background));
            // Set directly in place of a real pointer; grab paints the window anew, so the change
            // shows at once.
            window.CloseHot = true;
            EXPECT_EQ(window.grab().toImage().pixelColor(315, 11), ToQColor(colours->CloseHot));
            // CloseHot is still set, so this also checks that the pressed colour wins over the hot
            // one.
            window.CloseDown = true;
            EXPECT_EQ(window.grab().toImage().pixelColor(315, 11), ToQColor(colours->ClosePressed));
        }
    }
    VeltoAvatars = nullptr;
}

int main(int argc, char **argv)
{
    // Declared before the application, so the server outlives its connection.
    Xvfb xvfb;
    gHaveDisplay = xvfb.Start();
    if (gHaveDisplay) {
        // Both variables must be set before QApplication is made, which reads them as it loads its
        // platform.
        qputenv("DISPLAY", xvfb.Display().toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        // Lets QApplication start without a display, so that SetUp can report the skip or failure.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QTemporaryDir home;
    IsolateTestProcess(home);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    // Runs while the application still exists; it is destroyed as main returns.
    StopRowThreads();
    return status;
}
