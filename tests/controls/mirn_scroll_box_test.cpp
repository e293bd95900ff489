/*
 * Turns the wheel over a shown scroll box and reads its bar positions, then grabs an image of
 * another box to check its painting. Wheel delivers each event to the viewport synchronously, so
 * the positions can be read as soon as it returns. Page supplies the box and its content, whose
 * size against 200 × 150 decides which bars are visible and so which one the wheel moves.
 */
#include "controls/mirn_scroll_box.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QScrollBar>
#include <QWheelEvent>

namespace
{

void Wheel(TMirnScrollBox &box, int delta)
{
    // The pixel delta stays null and the turn is given as an angle delta, 120 to a notch and
    // negative for downwards.
    QWheelEvent event(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(box.viewport(), &event);
}

// A page of Content size in a box of 200 × 150.
struct Page {
    explicit Page(QSize content)
    {
        box.resize(200, 150);
        auto *control = new QWidget(box.Content());
        control->setGeometry(QRect(QPoint(0, 0), content));
        control->show();
        box.show();
        // The box shows and hides its bars in a posted event after the range changed.
        QCoreApplication::processEvents();
    }
    TMirnScrollBox box;
};

TEST(MirnScrollBox, WheelMovesThirtyPixelsPerNotchAndKeepsTheRest)
{
    const struct {
        std::vector<int> deltas;
        int moved; // change of the vertical position
    } cases[] = {
        {{-120}, 30},
        {{-240}, 60},
        {{-60}, 0},
        // Touchpad steps add up to notches.
        {{-60, -60}, 30},
        {{-40, -40, -40, -40}, 30},
        // A turn drops what was left over the other way.
        {{-60, 60, -60}, 0},
        {{0}, 0},
    };
    for (const auto &c : cases) {
        // A new box for each case, since a part notch left over from one case would count towards
        // the next.
        Page page({150, 2000});
        QScrollBar *bar = page.box.verticalScrollBar();
        ASSERT_TRUE(bar->isVisible());
        const int start = bar->value();
        for (int delta : c.deltas)
            Wheel(page.box, delta);
        EXPECT_EQ(bar->value() - start, c.moved) << c.deltas.size() << " " << c.deltas[0];
    }

    Page page({150, 2000});
    QScrollBar *bar = page.box.verticalScrollBar();
    // Start away from 0 so that the upward notch has room: 100 - 30 = 70.
    bar->setValue(100);
    Wheel(page.box, 120);
    EXPECT_EQ(bar->value(), 70);
}

TEST(MirnScrollBox, WheelScrollsTheOnlyVisibleBar)
{
    Page wide({2000, 100});
    ASSERT_FALSE(wide.box.verticalScrollBar()->isVisible());
    Wheel(wide.box, -240);
    EXPECT_EQ(wide.box.horizontalScrollBar()->value(), 60);

    Page fits({100, 100});
    Wheel(fits.box, -240);
    EXPECT_EQ(fits.box.horizontalScrollBar()->value(), 0);
    EXPECT_EQ(fits.box.verticalScrollBar()->value(), 0);
}

TEST(MirnScrollBox, PaintsItsColourAndThenTheCallback)
{
    TMirnScrollBox box;
    box.resize(100, 80);
    box.SetColor(RGBColor(10, 200, 30));
    int painted = 0;
    box.OnPaint = [&](TMirnScrollBox *, Canvas &) { ++painted; };
    const QImage image = box.grab().toImage();
    // The callback draws nothing, so the middle pixel shows the box colour: 10, 200, 30 is 0A, C8,
    // 1E, and the mask drops alpha.
    EXPECT_EQ(image.pixel(50, 40) & 0xFFFFFF, 0x0AC81Eu);
    EXPECT_GE(painted, 1);
}

} // namespace
