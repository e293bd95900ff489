#include "control_fixture.h"

#include "controls/mirn_form.h"
#include "controls/mirn_panel.h"
#include "controls/mirn_size_box.h"

#include <QMouseEvent>
#include <QScreen>
#include <QTest>

using namespace torva::test;

namespace
{

class MirnForm : public ControlTest
{
};

constexpr TBorderIcons kAllIcons = biSystemMenu | biMinimize | biMaximize;

void MoveMouse(QWidget *widget, QPoint local)
{
    QMouseEvent move(QEvent::MouseMove, local, widget->mapToGlobal(local), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &move);
}

TEST_F(MirnForm, HitZonesAtEachDpiStep)
{
    for (const auto &[ppi, frame] : {std::pair{96, 5}, {120, 6}, {144, 8}, {192, 10}}) {
        ScopedDpi dpi(ppi);
        TMirnForm form(nullptr, bsSizeable, kAllIcons);
        form.setGeometry(100, 100, 300, 200);
        form.show();
        TMirnSizeBox *box = form.SizeBox;
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->FrameWidth, frame);
        EXPECT_EQ(box->geometry(), form.rect());
        const int f = frame;
        const struct {
            QPoint pt;
            int32_t hit;
        } points[] = {
            {{0, 0}, HTTOPLEFT},
            {{f - 1, f - 1}, HTTOPLEFT},
            {{f, 0}, HTTOP},
            {{150, f - 1}, HTTOP},
            {{150, f}, HTNOWHERE},
            {{299, 0}, HTTOPRIGHT},
            {{300 - f, 100}, HTRIGHT},
            {{300 - f - 1, 100}, HTNOWHERE},
            {{0, 100}, HTLEFT},
            {{f - 1, 100}, HTLEFT},
            {{150, 199}, HTBOTTOM},
            {{0, 199}, HTBOTTOMLEFT},
            {{299, 200 - f}, HTBOTTOMRIGHT},
            {{150, 100}, HTNOWHERE},
        };
        for (const auto &p : points) {
            EXPECT_EQ(box->HitTest(form.mapToGlobal(p.pt)), p.hit)
                << ppi << " at " << p.pt.x() << "," << p.pt.y();
            MoveMouse(box, p.pt);
            EXPECT_EQ(box->cursor().shape(), HitCodeCursor(p.hit));
        }
    }
}

TEST_F(MirnForm, HitCodesSizeEdgesWithTheirCursors)
{
    const struct {
        int32_t hit;
        Qt::Edges edges;
        Qt::CursorShape cursor;
    } cases[] = {
        {HTLEFT, Qt::LeftEdge, Qt::SizeHorCursor},
        {HTRIGHT, Qt::RightEdge, Qt::SizeHorCursor},
        {HTTOP, Qt::TopEdge, Qt::SizeVerCursor},
        {HTTOPLEFT, Qt::TopEdge | Qt::LeftEdge, Qt::SizeFDiagCursor},
        {HTTOPRIGHT, Qt::TopEdge | Qt::RightEdge, Qt::SizeBDiagCursor},
        {HTBOTTOM, Qt::BottomEdge, Qt::SizeVerCursor},
        {HTBOTTOMLEFT, Qt::BottomEdge | Qt::LeftEdge, Qt::SizeBDiagCursor},
        {HTBOTTOMRIGHT, Qt::BottomEdge | Qt::RightEdge, Qt::SizeFDiagCursor},
        {HTNOWHERE, {}, Qt::ArrowCursor},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(HitCodeEdges(c.hit), c.edges) << c.hit;
        EXPECT_EQ(HitCodeCursor(c.hit), c.cursor) << c.hit;
    }
}

TEST_F(MirnForm, TheRingLetsTheMouseThroughToTheControlsBeneath)
{
    TMirnForm form(nullptr, bsSizeable, kAllIcons);
    form.resize(300, 200);
    auto *panel = new TMirnPanel(&form);
    panel->show();
    panel->SetAlign(alClient);
    form.BringSizeBoxToFront();
    form.show();
    EXPECT_EQ(form.childAt(150, 100), panel);
    EXPECT_EQ(form.childAt(2, 100), form.SizeBox.data());
    EXPECT_EQ(form.childAt(150, 197), form.SizeBox.data());
    form.resize(400, 300);
    EXPECT_EQ(form.childAt(397, 150), form.SizeBox.data());
    EXPECT_EQ(form.childAt(390, 150), panel);

    // Fixed styles have no band.
    TMirnForm toast(nullptr, bsNone, 0);
    EXPECT_TRUE(toast.SizeBox.isNull());
}

TEST_F(MirnForm, ManualResizeFollowsTheMouse)
{
    const struct {
        QPoint press; // in the form; QTest takes (0, 0) for the centre
        QPoint delta;
        QRect expected;
    } cases[] = {
        {{299, 100}, {50, 0}, {100, 100, 350, 200}},
        {{0, 100}, {-30, 0}, {70, 100, 330, 200}},
        {{150, 199}, {0, -20}, {100, 100, 300, 180}},
        {{1, 1}, {10, 20}, {110, 120, 290, 180}},
        // The window keeps its minimum; the opposite edge stays where it was.
        {{0, 100}, {250, 0}, {200, 100, 200, 200}},
    };
    for (const auto &c : cases) {
        TMirnForm form(nullptr, bsSizeable, kAllIcons);
        form.setMinimumSize(200, 150);
        form.setGeometry(100, 100, 300, 200);
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        TMirnSizeBox *box = form.SizeBox;
        QTest::mousePress(box, Qt::LeftButton, {}, c.press);
        QTest::mouseMove(box, c.press + c.delta);
        QTest::mouseRelease(box, Qt::LeftButton, {}, c.press + c.delta);
        EXPECT_EQ(form.geometry(), c.expected) << c.press.x() << "," << c.press.y();
    }
}

TEST_F(MirnForm, MaximizedBandDoesNothing)
{
    TMirnForm form(nullptr, bsSizeable, kAllIcons);
    form.showMaximized();
    QCoreApplication::processEvents();
    ASSERT_TRUE(form.isMaximized());
    const QRect before = form.geometry();
    TMirnSizeBox *box = form.SizeBox;
    MoveMouse(box, {1, 1});
    EXPECT_EQ(box->cursor().shape(), Qt::ArrowCursor);
    QTest::mousePress(box, Qt::LeftButton, {}, {1, 1});
    QTest::mouseMove(box, {40, 40});
    QTest::mouseRelease(box, Qt::LeftButton, {}, {40, 40});
    EXPECT_EQ(form.geometry(), before);
}

TEST_F(MirnForm, OnlySizeableFormsStayMaximized)
{
    TMirnForm toast(nullptr, bsNone, 0);
    toast.setGeometry(10, 10, 200, 100);
    toast.showMaximized();
    QCoreApplication::processEvents();
    EXPECT_FALSE(toast.isMaximized());

    TMirnForm main(nullptr, bsSizeable, kAllIcons);
    main.showMaximized();
    QCoreApplication::processEvents();
    EXPECT_TRUE(main.isMaximized());
}

TEST_F(MirnForm, StyleBitsFollowTheIcons)
{
    const struct {
        TBorderIcons icons;
        bool menu, min, max;
    } cases[] = {
        {kAllIcons, true, true, true},
        {biSystemMenu, true, false, false},
        {biMinimize | biMaximize, false, false, false},
        {biSystemMenu | biMaximize, true, false, true},
    };
    for (const auto &c : cases) {
        TMirnForm form(nullptr, bsNone, c.icons);
        const Qt::WindowFlags flags = form.windowFlags();
        EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
        EXPECT_EQ(flags.testFlag(Qt::WindowSystemMenuHint), c.menu) << int(c.icons);
        EXPECT_EQ(flags.testFlag(Qt::WindowMinimizeButtonHint), c.min) << int(c.icons);
        EXPECT_EQ(flags.testFlag(Qt::WindowMaximizeButtonHint), c.max) << int(c.icons);
    }
}

TEST_F(MirnForm, WorkAreaClamp)
{
    const QRect work(0, 0, 1000, 700);
    const struct {
        QRect frame;
        QPoint expected;
    } cases[] = {
        {{100, 100, 300, 200}, {100, 100}},
        {{900, 100, 300, 200}, {700, 100}},
        {{100, 650, 300, 200}, {100, 500}},
        {{-50, -20, 300, 200}, {0, 0}},
        // Larger than the work area: the top-left corner stays on it.
        {{300, 100, 1200, 200}, {0, 100}},
        {{-300, 300, 1200, 900}, {0, 0}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ClampToWorkArea(c.frame, work).topLeft(), c.expected)
            << c.frame.x() << "," << c.frame.y();

    TMirnForm form(nullptr, bsNone, 0);
    form.setGeometry(5000, 100, 300, 200);
    form.show();
    form.KeepInWorkArea();
    EXPECT_TRUE(form.screen()->availableGeometry().contains(form.frameGeometry()));
}

TEST_F(MirnForm, MouseOver)
{
    TMirnForm form(nullptr, bsNone, 0);
    form.setGeometry(100, 100, 300, 200);
    form.show();
    QCursor::setPos(150, 150);
    EXPECT_TRUE(form.IsMouseOver());
    QCursor::setPos(50, 150);
    EXPECT_FALSE(form.IsMouseOver());
    EXPECT_EQ(form.FrameInset, 1);
}

} // namespace
