#include "controller_fixture.h"

#include "controls/smooth_scroll.h"
#include "controls/velto_viewer.h"
#include "conversation/dialog_list.h"
#include "foundation/time_utils.h"

#include <QWheelEvent>

#include <set>

namespace torva::test
{
namespace
{

// The program's window with a conversation list long enough to scroll, turned by the wheel.
class WindowWheel : public ControllerFixture
{
protected:
    void SetUp() override
    {
        ControllerFixture::SetUp();
        for (int i = 0; i < 40; ++i) {
            const int64_t id = 1000 + i;
            service->AddUser({id, "Friend" + std::to_string(i), "Number", "", 1});
            ServiceMessage message;
            message.PeerId = id;
            message.FromId = id;
            message.Date = UnixNow() - 3600 + i * 10;
            message.Unread = false;
            message.Body = "hello";
            service->AddMessage(message);
        }
        SignInAndSync();
    }

    // One notch towards the user, over the middle of the list.
    static void Turn(TVeltoViewer &list)
    {
        const QPointF at(list.width() / 2.0, list.height() / 2.0);
        QWheelEvent wheel(at, list.mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&list, &wheel);
    }
};

// With the option on, a notch glides over many steps to one notch's distance; switched off in the
// settings, the next notch jumps at once, with the glide left idle.
TEST_F(WindowWheel, ANotchGlidesWithSmoothScrollingAndJumpsWithout)
{
    TVeltoViewer &list = *Window().DialogList().List();
    ASSERT_NE(list.SmoothScroller(), nullptr);
    ASSERT_GT(list.RangeY(), list.height() + 2 * TSmoothScroll::StepSize);

    VeltoOpts->SetSmoothScroll(true);
    const int32_t start = list.OffsetY();
    Turn(list);
    EXPECT_EQ(list.OffsetY(), start) << "the glide moves only from its first step on";
    std::set<int32_t> seen;
    ASSERT_TRUE(RunUntil([&] {
        seen.insert(list.OffsetY());
        return !list.SmoothScroller()->Vars().Pending;
    }));
    EXPECT_EQ(list.OffsetY(), start - TSmoothScroll::StepSize);
    // Start and end, and places on the way.
    EXPECT_GE(seen.size(), 4u);

    VeltoOpts->SetSmoothScroll(false);
    const int32_t before = list.OffsetY();
    Turn(list);
    EXPECT_LT(list.OffsetY(), before);
    EXPECT_FALSE(list.SmoothScroller()->Vars().Pending);
    EXPECT_TRUE(list.SmoothScroller()->Vars().Queue.empty());
}

} // namespace
} // namespace torva::test
