/*
 * Drives a single toast window by hand and checks its layout, slide-in, stay time, fade-out and
 * mouse handling. The tests call AnimStep and StayTimeout directly instead of waiting for the
 * timers, then compare geometry, opacity and state with fixed numbers. Results that leave the
 * window are read from the inherited clicks and closedPosts. Tests of the stay time and the mouse
 * buttons first run SlideIn, because a window still sliding ignores the mouse.
 */
#include "notification_fixture.h"

#include "shell/toast_window.h"

#include <QCursor>

using namespace torva::test;

namespace
{

class ToastWindow : public NotificationFixture
{
protected:
    void SetUp() override
    {
        NotificationFixture::SetUp();
        // Keeps the pointer off the close mark, since a pointer resting there would lengthen the
        // stay.
        QCursor::setPos(0, 0);
        window = std::make_unique<TfrmToast>();
        window->Info.Kind = TToastInfo::kMessage;
        window->Info.PeerId = kUser;
        window->Info.FromId = kUser;
        window->ApplyTheme();
    }
    void TearDown() override
    {
        // The window goes first, while the state set up by the base fixture still exists.
        window.reset();
        NotificationFixture::TearDown();
    }

    void SlideIn()
    {
        window->ShowAt(QPoint(400, 20));
        // The last step of the slide switches AnimTimer off, which ends the loop.
        while (window->AnimTimer.Active)
            window->AnimStep();
    }

    std::unique_ptr<TfrmToast> window;
};

} // namespace

TEST_F(ToastWindow, TheLayoutAt96Dpi)
{
    EXPECT_EQ(window->PictureRect(), QRect(0, 0, 70, 70));
    EXPECT_EQ(window->CloseRect(), QRect(QPoint(314, 10), QSize(16, 16)));
    // The heading ends at x 299, 15 pixels before the close mark. It covers y 2 to 36 and the body
    // starts at 29, so the two rectangles overlap by eight rows.
    EXPECT_EQ(window->HeadingRect(), QRect(QPoint(72, 2), QSize(299 - 72, 35)));
    EXPECT_EQ(window->BodyRect(), QRect(QPoint(72, 29), QSize(330 - 72, 35)));
}

// It grows by 90 pixels a step; at the right-hand corners its right edge stays at the place's.
TEST_F(ToastWindow, SlidesInFromTheEdgeOfItsCorner)
{
    struct Case {
        int32_t align;
        QList<int> lefts;
    };
    // For corners 0 and 1 the right edge stays at 400 + 340 = 740, so the lefts are 740 - 91 =
    // 649, 740 - 181 = 559, and so on.
    const Case cases[] = {
        {0, {649, 559, 469, 400}},
        {1, {649, 559, 469, 400}},
        {2, {400, 400, 400, 400}},
        {3, {400, 400, 400, 400}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.align);
        opts.Opts.ToastAlign.Value = c.align;
        window = std::make_unique<TfrmToast>();
        window->ShowAt(QPoint(400, 20));
        QList<int> widths, lefts;
        while (window->AnimTimer.Active) {
            window->AnimStep();
            widths << window->width();
            lefts << window->x();
        }
        // The fourth step would reach 361 and is cut to the full width of 340.
        EXPECT_EQ(widths, QList<int>({91, 181, 271, 340}));
        EXPECT_EQ(lefts, c.lefts);
        EXPECT_EQ(window->y(), 20);
        EXPECT_TRUE(window->StayTimer.Active);
        EXPECT_EQ(window->StayTimer.Interval, TfrmToast::kStayTime);
    }
}

// 254 falls by 12 to 14 in twenty steps, and the next step closes and tells the manager.
TEST_F(ToastWindow, FadesOutAndReportsThatItClosed)
{
    SlideIn();
    window->Dismiss(TToastInfo::rsProgram);
    int steps = 0;
    while (window->Info.State == TToastInfo::stClosing) {
        window->AnimStep();
        ++steps;
    }
    EXPECT_EQ(steps, 21);
    EXPECT_EQ(window->AlphaBlendValue, 14);
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->AnimTimer.Active);
    // The report arrives as a posted message, so events must run before it is counted.
    EXPECT_TRUE(processEventsUntil([&] { return closedPosts == 1; }));
    // A dismissal with rsProgram records no click, unlike a timeout or a mouse release.
    EXPECT_TRUE(clicks.isEmpty());
}

TEST_F(ToastWindow, ClosedWhileSlidingInItFadesFromItsPartialWidth)
{
    window->ShowAt(QPoint(400, 20));
    window->AnimStep();
    window->AnimStep();
    window->Dismiss(TToastInfo::rsProgram);
    window->AnimStep();
    // Two steps gave 91 and then 181. The step after Dismiss lowers the opacity from 254 to 242
    // instead of widening to 271.
    EXPECT_EQ(window->width(), 181);
    EXPECT_EQ(window->AlphaBlendValue, 242);
}

// After ten seconds it stays three more at a time while the close mark is held (or the pointer
// rests on it), unless the user has been away.
TEST_F(ToastWindow, StaysWhileHeldUnlessTheUserIsIdle)
{
    struct Case {
        bool idle, closeDown, stays;
    };
    // The second row shows that an idle user overrides a held close mark.
    const Case cases[] = {{false, true, true}, {true, true, false}, {false, false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "idle " << c.idle << " held " << c.closeDown);
        window = std::make_unique<TfrmToast>();
        clicks.clear();
        SlideIn();
        VeltoWork.UserIdle = c.idle;
        window->CloseDown = c.closeDown;
        window->StayTimeout();
        // Reset at once, because VeltoWork is shared beyond this window.
        VeltoWork.UserIdle = false;
        EXPECT_EQ(window->Info.State, c.stays ? TToastInfo::stShown : TToastInfo::stClosing);
        EXPECT_EQ(window->StayTimer.Active, c.stays);
        if (c.stays) {
            EXPECT_EQ(window->StayTimer.Interval, TfrmToast::kStayLonger);
        } else {
            ASSERT_EQ(clicks.size(), 1);
            EXPECT_EQ(clicks[0].Reason, TToastInfo::rsTimedOut);
        }
    }
}

TEST_F(ToastWindow, MouseButtonsDecideBetweenOpeningAndClosing)
{
    // The close mark covers x 314 to 329 and y 10 to 25, so onClose lies inside it and onBody
    // outside.
    const QPoint onClose(320, 15), onBody(150, 40);
    struct Case {
        const char *name;
        Qt::MouseButton button;
        QPoint down, up;
        uint8_t reason;
    };
    // With the left button the place of release decides, not the place of the press.
    const Case cases[] = {
        {"click on the text", Qt::LeftButton, onBody, onBody, TToastInfo::rsClicked},
        {"click on the close mark", Qt::LeftButton, onClose, onClose, TToastInfo::rsClosed},
        {"pressed on the close mark, released on the text", Qt::LeftButton, onClose, onBody,
         TToastInfo::rsClicked},
        {"right button anywhere", Qt::RightButton, onBody, onBody, TToastInfo::rsClosed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        window = std::make_unique<TfrmToast>();
        window->Info.Kind = TToastInfo::kMessage;
        // Peer and sender differ here, so a report that mixed them up would fail.
        window->Info.PeerId = kChat;
        window->Info.FromId = kOtherUser;
        clicks.clear();
        SlideIn();
        window->PanelMouseDown(c.button, c.down);
        window->PanelMouseUp(c.button, c.up);
        ASSERT_EQ(clicks.size(), 1);
        EXPECT_EQ(clicks[0].Reason, c.reason);
        EXPECT_EQ(clicks[0].PeerId, kChat);
        EXPECT_EQ(clicks[0].FromId, kOtherUser);
        EXPECT_FALSE(window->CloseDown);
        // Nothing more while it fades.
        window->PanelMouseUp(Qt::LeftButton, onBody);
        EXPECT_EQ(clicks.size(), 1);
    }
}

TEST_F(ToastWindow, IgnoresTheMouseWhileSlidingIn)
{
    window->ShowAt(QPoint(400, 20));
    window->AnimStep();
    window->PanelMouseDown(Qt::LeftButton, QPoint(30, 30));
    window->PanelMouseUp(Qt::LeftButton, QPoint(30, 30));
    EXPECT_TRUE(clicks.isEmpty());
    // The state is already stShown during the slide, so it can't tell whether the window accepts
    // clicks yet.
    EXPECT_EQ(window->Info.State, TToastInfo::stShown);
}
