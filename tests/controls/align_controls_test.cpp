/*
 * Checks how a container lays out its children by kind of alignment, and how a whole widget tree
 * scales. The fixture keeps a shown container, and Child adds a control whose SetAlign must lay
 * the container out at once, so tests read geometries straight after it. Where a layout test
 * writes a field directly, it asks for the layout itself through RealignParent or AlignControls.
 * Expected rectangles come from taking strips off the room that is left.
 */
#include "controls/align_controls.h"
#include "controls/form_scaling.h"
#include "controls/mirn_control.h"

#include <gtest/gtest.h>

#include <QLabel>

#include <memory>

namespace
{

// A container of 400 × 300 and children placed by alignment.
class AlignControls : public ::testing::Test
{
protected:
    // Bounds and visibility come before the alignment, since the starting position decides the
    // order within a kind and a hidden child gets no space. The container owns the control, so
    // tests must not delete it.
    TMirnControl *Child(TAlign align, QRect bounds)
    {
        auto *child = new TMirnControl(&container_);
        child->setGeometry(bounds);
        child->show();
        child->SetAlign(align);
        return child;
    }

    TMirnControl container_;

    // Qt reports sizes of a hidden widget only once it shows.
    void SetUp() override
    {
        container_.resize(400, 300);
        container_.show();
    }
};

TEST_F(AlignControls, StripsInOrderTopBottomLeftRightThenClient)
{
    // Created in an order that differs from the order of alignment.
    TMirnControl *client = Child(alClient, {0, 0, 10, 10});
    TMirnControl *right = Child(alRight, {0, 0, 30, 10});
    TMirnControl *left = Child(alLeft, {0, 0, 40, 10});
    TMirnControl *bottom = Child(alBottom, {0, 0, 10, 20});
    TMirnControl *top = Child(alTop, {0, 0, 10, 50});
    // Top and bottom take the full width first, which leaves 300 - 50 - 20 = 230 of height for
    // left and right; the client gets 400 - 40 - 30 = 330 of width.
    EXPECT_EQ(top->geometry(), QRect(0, 0, 400, 50));
    EXPECT_EQ(bottom->geometry(), QRect(0, 280, 400, 20));
    EXPECT_EQ(left->geometry(), QRect(0, 50, 40, 230));
    EXPECT_EQ(right->geometry(), QRect(370, 50, 30, 230));
    EXPECT_EQ(client->geometry(), QRect(40, 50, 330, 230));

    // The resize alone must realign the children. Strips keep their thickness and the client takes
    // the growth: 500 - 70 = 430 by 400 - 70 = 330.
    container_.resize(500, 400);
    EXPECT_EQ(client->geometry(), QRect(40, 50, 430, 330));
    EXPECT_EQ(bottom->geometry(), QRect(0, 380, 500, 20));
}

TEST_F(AlignControls, MarginsAndPadding)
{
    container_.SetPadding({5, 6, 7, 8});
    TMirnControl *top = Child(alTop, {0, 0, 10, 20});
    top->AlignWithMargins = true;
    top->SetMargins({1, 2, 3, 4});
    TMirnControl *client = Child(alClient, {0, 0, 10, 10});
    // Margins count only with AlignWithMargins.
    client->Margins = {9, 9, 9, 9};
    client->RealignParent();
    // Padding leaves 388 × 286 at (5, 6). The top's margins move it to (6, 8) and narrow it to 388
    // - 1 - 3 = 384; it uses 2 + 20 + 4 = 26 of height, so the client starts at 32 with 286 - 26 =
    // 260.
    EXPECT_EQ(top->geometry(), QRect(6, 8, 384, 20));
    EXPECT_EQ(client->geometry(), QRect(5, 32, 388, 260));
}

TEST_F(AlignControls, HiddenChildrenTakeNoSpace)
{
    TMirnControl *first = Child(alTop, {0, 0, 10, 40});
    // Starts at 50, below the first, so it ranks after it among the top strips.
    TMirnControl *second = Child(alTop, {0, 50, 10, 30});
    TMirnControl *client = Child(alClient, {0, 0, 10, 10});
    first->hide();
    EXPECT_EQ(second->geometry(), QRect(0, 0, 400, 30));
    EXPECT_EQ(client->geometry(), QRect(0, 30, 400, 270));
    // Shown again, it goes back above the second: its place is still the higher one.
    first->show();
    EXPECT_EQ(first->geometry(), QRect(0, 0, 400, 40));
    EXPECT_EQ(second->geometry(), QRect(0, 40, 400, 30));
    EXPECT_EQ(client->geometry(), QRect(0, 70, 400, 230));
}

// Within one kind the current position decides the order; ties keep the z-order at the top and
// left, and go to the later control at the bottom and right.
TEST_F(AlignControls, OrderWithinAKindByPosition)
{
    const struct {
        TAlign align;
        QRect a, b;    // bounds before alignment, A created first
        bool aBeforeB; // A takes the outer place
    } cases[] = {
        {alTop, {0, 100, 10, 20}, {0, 10, 10, 20}, false},
        {alTop, {0, 10, 10, 20}, {0, 10, 10, 20}, true},
        {alBottom, {0, 100, 10, 20}, {0, 10, 10, 20}, true},
        {alBottom, {0, 10, 10, 20}, {0, 10, 10, 20}, false},
        {alLeft, {50, 0, 20, 10}, {10, 0, 20, 10}, false},
        {alRight, {300, 0, 20, 10}, {10, 0, 20, 10}, true},
        {alRight, {10, 0, 20, 10}, {10, 0, 20, 10}, false},
    };
    for (const auto &c : cases) {
        // Each case needs a fresh container, since a layout overwrites the positions that decide
        // the order.
        TMirnControl container;
        container.resize(400, 300);
        container.show();
        // Declared after the container, so both children are destroyed before it and it does not
        // delete stack objects.
        TMirnControl a(&container);
        TMirnControl b(&container);
        a.setGeometry(c.a);
        b.setGeometry(c.b);
        a.show();
        b.show();
        a.Align = c.align;
        b.Align = c.align;
        container.AlignHost()->AlignControls();
        const QRect outer = container.rect();
        // QRect's bottom and right are inclusive: a strip at 280 with height 20 ends at 299, as
        // does a container 300 high.
        const auto touchesEdge = [&](const QRect &g) {
            switch (c.align) {
            case alTop:
                return g.top() == outer.top();
            case alBottom:
                return g.bottom() == outer.bottom();
            case alLeft:
                return g.left() == outer.left();
            default:
                return g.right() == outer.right();
            }
        };
        EXPECT_EQ(touchesEdge(a.geometry()), c.aBeforeB) << int(c.align) << " " << c.a.x();
        // Exactly one of the two may lie at the edge, which rules out overlapping strips.
        EXPECT_NE(touchesEdge(a.geometry()), touchesEdge(b.geometry()));
    }
}

TEST_F(AlignControls, ConstraintsHoldTheSizeAndTheRestFollows)
{
    TMirnControl *left = Child(alLeft, {0, 0, 100, 10});
    // The maximum is applied after the minimum.
    left->SetConstraints({300, 0, 200, 0});
    TMirnControl *client = Child(alClient, {0, 0, 10, 10});
    client->SetConstraints({0, 0, 0, 100});
    // The width 100 is raised to 300, then cut to 200. The client is offered the remaining 200 ×
    // 300 and stops at a height of 100; a limit of 0 means none.
    EXPECT_EQ(left->geometry(), QRect(0, 0, 200, 300));
    EXPECT_EQ(client->geometry(), QRect(200, 0, 200, 100));
    // Bounds set directly pass the same limits: 50 becomes 300, then 200.
    left->SetBounds({0, 0, 50, 10});
    EXPECT_EQ(left->width(), 200);
}

TEST_F(AlignControls, CustomAlignmentAsksTheContainer)
{
    TMirnControl *top = Child(alTop, {0, 0, 10, 40});
    TMirnControl *custom = Child(alNone, {7, 8, 20, 30});
    QPoint offeredPos;
    QRect offeredRect;
    // Set before alCustom, because SetAlign lays out at once and needs the handler's answer then.
    container_.AlignHost()->OnAlignPosition = [&](QWidget *control, int &left, int &top, int &,
                                                  int &height, const QRect &alignRect) {
        EXPECT_EQ(control, custom);
        offeredPos = QPoint(left, top);
        offeredRect = alignRect;
        // Here right() is 399, so 399 - 19 = 380 puts a control 20 wide flush with the edge; the
        // width stays as offered.
        left = alignRect.right() - 19;
        top = alignRect.top();
        height = alignRect.height();
    };
    custom->SetAlign(alCustom);
    EXPECT_EQ(top->geometry(), QRect(0, 0, 400, 40));
    EXPECT_EQ(offeredPos, QPoint(7, 8));
    EXPECT_EQ(offeredRect, QRect(0, 40, 400, 260));
    EXPECT_EQ(custom->geometry(), QRect(380, 40, 20, 260));
}

TEST_F(AlignControls, ScalingAFormScalesBoundsMarginsConstraintsAndFonts)
{
    QWidget form;
    form.resize(200, 100);
    auto *panel = new TMirnControl(&form);
    panel->setGeometry(10, 20, 30, 40);
    panel->Margins = {2, 2, 2, 2};
    panel->Constraints = {0, 0, 100, 0};
    panel->SetPadding({4, 0, 0, 0});
    QFont font = panel->font();
    font.setPixelSize(12);
    panel->setFont(font);
    // A plain Qt widget inside the panel, to check that scaling goes down the tree beyond the
    // program's own controls.
    auto *label = new QLabel(panel);
    label->setGeometry(1, 1, 10, 10);
    QFont labelFont = label->font();
    labelFont.setPixelSize(11);
    label->setFont(labelFont);

    // The factor is 144 / 96 = 1.5, so the label's font of 11 gives 16.5 and rounds to 17.
    ScaleWidgetTree(&form, 144, 96);
    EXPECT_EQ(form.size(), QSize(300, 150));
    EXPECT_EQ(panel->geometry(), QRect(15, 30, 45, 60));
    EXPECT_EQ(panel->Margins.Left, 3);
    EXPECT_EQ(panel->Constraints.MaxWidth, 150);
    EXPECT_EQ(panel->Padding().Left, 6);
    EXPECT_EQ(panel->font().pixelSize(), 18);
    // 1.5 and 16.5 round away from zero.
    EXPECT_EQ(label->geometry(), QRect(2, 2, 15, 15));
    EXPECT_EQ(label->font().pixelSize(), 17);
}

} // namespace
