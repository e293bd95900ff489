// The photo window on a real X server (Xvfb, which runs no compositing manager): where it
// appears, how it is cut, and what reaches the screen.

#include "controls/skin.h"
#include "controls/skin_manager.h"
#include "conversation/photo_window.h"
#include "foundation/timers.h"
#include "platform/canvas.h"
#include "platform/x11_display.h"
#include "shell/notification_fixture.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>

using namespace torva::test;

namespace
{

class PhotoOnDesktop : public NotificationFixture
{
protected:
    void SetUp() override
    {
        if (qgetenv("QT_QPA_PLATFORM") != "xcb")
            GTEST_SKIP() << "no Xvfb";
        NotificationFixture::SetUp();
        ASSERT_TRUE(skins.FindSkins());
        ASSERT_TRUE(skins.LoadSkin(QStringLiteral("Velto.uis")));
        savedTimers = MultiTimers;
        MultiTimers = &timers;
    }

    void TearDown() override
    {
        MultiTimers = savedTimers;
        NotificationFixture::TearDown();
    }

    TSkinMan skins;
    TMultiTimers timers;
    TMultiTimers *savedTimers = nullptr;
};

} // namespace

TEST_F(PhotoOnDesktop, AppearsCentredCutToItsInnerAreaWithThePictureOnScreen)
{
    ASSERT_FALSE(CompositingManagerRunning());
    TfrmPhoto form;
    form.PeerId = kUser;
    form.MsgDate = 1700049600;
    form.PhotoOpened = true;
    form.PhotoUrl = QStringLiteral("https://sun1.userapi.com/pics/seven");
    form.CurPhoto.Id = 7;
    form.Loading = true;
    Bitmap picture(640, 480, pf32bit);
    {
        Canvas canvas(picture);
        canvas.fillRect(QRect(0, 0, 640, 480), RGBColor(208, 32, 32));
    }
    form.PhotoLoaded(form.PhotoUrl, 7, &picture);
    ASSERT_TRUE(processEventsUntil([&] {
        return form.isVisible() && form.windowHandle() && form.windowHandle()->isExposed();
    }));
    // The picture is drawn in the middle of the screen once the exposed window has painted.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QImage shot;
    EXPECT_TRUE(processEventsUntil([&] {
        shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        const QColor middle = shot.pixelColor(screen.center());
        return middle.red() > 180 && middle.blue() < 80;
    })) << "the picture was not drawn";

    const TPhotoFrame frame = form.Frame();
    EXPECT_EQ(form.size(), QSize(640 + 2 * frame.MX, 480 + 2 * frame.MY));
    EXPECT_EQ(form.geometry(), QRect(PhotoCentredPos(screen, form.size()), form.size()));
    // Without a compositor the shadow would show black: only the inner area is left of it.
    EXPECT_EQ(form.mask(), QRegion(PhotoInnerRect(form.size(), frame)));
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../photo");
    QDir().mkpath(dir);
    shot.save(dir + QStringLiteral("/desktop.png"));
    form.CloseViewer();
}
