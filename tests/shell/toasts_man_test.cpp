#include "notification_fixture.h"

#include "shell/system_toasts.h"
#include "shell/toast_window.h"
#include "shell/toasts_man.h"

#include <QScreen>

using namespace torva::test;

namespace
{

struct SlotCase {
    int32_t corner;
    int32_t width, height, gap; // at the DPI of the row
    QList<QPoint> places;       // the first three, as windows fill them
};

// Windows stand on free places, nearest the corner first; each takes its height plus the gap.
QList<QPoint> FillPlaces(const QRect &workArea, const SlotCase &c)
{
    QList<QRect> taken;
    QList<QPoint> places;
    for (int i = 0; i < 3; ++i) {
        const std::optional<QPoint> place =
            FindFreeToastSlot(workArea, c.corner, taken, c.width, c.height, c.gap);
        if (!place)
            break;
        places << *place;
        taken << QRect(*place, QSize(c.width, c.height));
    }
    return places;
}

} // namespace

// On a work area that does not start at the screen's corner (a panel at the top left):
// left 100, top 50, right 1380, bottom 850 (exclusive).
TEST(ToastSlots, EachCornerStacksAwayFromItsCorner)
{
    const QRect workArea(100, 50, 1280, 800);
    const SlotCase cases[] = {
        // 96 DPI: 340 × 70, gap 20
        {0, 340, 70, 20, {{1040, 760}, {1040, 670}, {1040, 580}}},
        {1, 340, 70, 20, {{1040, 70}, {1040, 160}, {1040, 250}}},
        {2, 340, 70, 20, {{100, 760}, {100, 670}, {100, 580}}},
        {3, 340, 70, 20, {{100, 70}, {100, 160}, {100, 250}}},
        {7, 340, 70, 20, {{1040, 760}, {1040, 670}, {1040, 580}}},
        // 144 DPI: 510 × 105, gap 30
        {0, 510, 105, 30, {{870, 715}, {870, 580}, {870, 445}}},
        {1, 510, 105, 30, {{870, 80}, {870, 215}, {870, 350}}},
        {2, 510, 105, 30, {{100, 715}, {100, 580}, {100, 445}}},
        {3, 510, 105, 30, {{100, 80}, {100, 215}, {100, 350}}},
        {-1, 510, 105, 30, {{870, 715}, {870, 580}, {870, 445}}},
    };
    for (const SlotCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "corner " << c.corner << " height " << c.height);
        EXPECT_EQ(FillPlaces(workArea, c), c.places);
    }
}

TEST(ToastSlots, AWorkAreaTooLowForOneWindowHasNoPlace)
{
    for (const int32_t corner : {0, 1, 2, 3}) {
        SCOPED_TRACE(corner);
        // Bottom corners need bottom − 90 above the top; top corners need 20 + 70 + 20 below it.
        EXPECT_TRUE(BuildToastSlots(QRect(0, 0, 800, 90), corner, 70, 20).isEmpty());
        EXPECT_EQ(BuildToastSlots(QRect(0, 0, 800, 111), corner, 70, 20).size(), 1);
    }
}

// A place counts as taken from a window's top to its bottom plus the gap: a window that starts
// just below a place leaves it free, one that ends within the gap above it does not.
TEST(ToastSlots, APlaceIsTakenByAWindowAndTheGapBelowIt)
{
    const QList<QRect> window = {QRect(0, 100, 340, 70)};
    EXPECT_FALSE(IsToastSlotFree(100, window, 20));
    EXPECT_FALSE(IsToastSlotFree(189, window, 20));
    EXPECT_TRUE(IsToastSlotFree(190, window, 20));
    EXPECT_TRUE(IsToastSlotFree(99, window, 20));
}

namespace
{

class ToastsManager : public NotificationFixture
{
protected:
    void SetUp() override
    {
        NotificationFixture::SetUp();
        opts.Opts.PlaySound.Value = true;
        opts.Opts.CurToast.Value = 0;
        opts.Opts.ToastAlign.Value = 0;
    }

    // Frees what the manager handed to deleteLater.
    static void FreeLater() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    static void FadeOut(TfrmToast *window)
    {
        while (window->Info.State != TToastInfo::stClosed)
            window->AnimStep();
    }
};

} // namespace

// Who shows a notification: the desktop's server when it is chosen and ready (also while the
// session is locked), else an own window unless the session is locked. The sound is asked for
// in every case.
TEST_F(ToastsManager, TheFormFollowsTheChoiceTheServerAndTheLock)
{
    StartServer();
    TToastsMan withServer(ClientBus());
    TToastsMan withoutServer(NoBus());
    ASSERT_TRUE(processEventsUntil([&] { return withServer.Toasts10()->Ready(); }));
    enum Shown { System, Own, Nothing };
    int64_t peer = 1;
    int notifies = 0;
    for (const int32_t curToast : {0, 1, 2}) {
        for (const bool ready : {true, false}) {
            for (const bool locked : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << "style " << curToast << " ready " << ready << " locked " << locked);
                const Shown expected = ready && curToast == 2 ? System : locked ? Nothing : Own;
                TToastsMan &man = ready ? withServer : withoutServer;
                opts.Opts.CurToast.Value = curToast;
                VeltoWork.SessionLocked = locked;
                soundPosts = 0;
                ++peer;
                man.ShowMessage(peer, peer, QStringLiteral("text"));
                if (expected == System) {
                    ASSERT_TRUE(server->WaitForCalls(QStringLiteral("Notify"), ++notifies));
                }
                EXPECT_EQ(man.Windows().size(), expected == Own ? 1 : 0);
                EXPECT_TRUE(processEventsUntil([&] { return soundPosts == 1; }));
                man.CloseAll();
                FreeLater();
            }
        }
    }
    ASSERT_TRUE(server->Sync(ClientBus()));
    EXPECT_EQ(server->CallsOf(QStringLiteral("Notify")).size(), notifies);
}

TEST_F(ToastsManager, NoSoundWhenItIsSwitchedOff)
{
    opts.Opts.PlaySound.Value = false;
    TToastsMan man(NoBus());
    man.ShowMessage(kUser, kUser, QStringLiteral("quiet"));
    // The sound is asked for with a posted message.
    ASSERT_TRUE(handlePostedMessages());
    EXPECT_EQ(man.Windows().size(), 1);
    EXPECT_EQ(soundPosts, 0);
}

// One own window per conversation while it is shown, fading or closed but not yet freed; the
// sound is still asked for.
TEST_F(ToastsManager, ASecondMessageOfAConversationShowsNoSecondWindow)
{
    TToastsMan man(NoBus());
    man.ShowMessage(kUser, kUser, QStringLiteral("one"));
    ASSERT_TRUE(processEventsUntil([&] { return soundPosts == 1; }));
    ASSERT_EQ(man.Windows().size(), 1);
    TfrmToast *window = man.Windows()[0];
    const char *states[] = {"shown", "fading", "closed"};
    for (const char *state : states) {
        SCOPED_TRACE(state);
        if (state == states[1])
            window->Dismiss(TToastInfo::rsProgram);
        if (state == states[2])
            FadeOut(window);
        soundPosts = 0;
        man.ShowMessage(kUser, kUser, QStringLiteral("again"));
        EXPECT_EQ(man.Windows().size(), 1);
        EXPECT_TRUE(processEventsUntil([&] { return soundPosts == 1; }));
    }
    man.PurgeClosed();
    FreeLater();
    EXPECT_TRUE(man.Windows().isEmpty());
    man.ShowMessage(kUser, kUser, QStringLiteral("after"));
    EXPECT_EQ(man.Windows().size(), 1);
}

// The screen limits how many own windows stand at once; information notices have no
// one-per-conversation rule.
TEST_F(ToastsManager, NoticesFillThePlacesOfTheScreenAndNoMore)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const int places = BuildToastSlots(area, 0, 70, 20).size();
    ASSERT_GE(places, 3);
    TToastsMan man(NoBus());
    for (int i = 0; i < places + 2; ++i)
        man.ShowInfo(QStringLiteral("Notice"), QString::number(i));
    ASSERT_EQ(man.Windows().size(), places);
    for (int i = 0; i < 3; ++i) {
        const QRect bounds = man.Windows()[i]->geometry();
        EXPECT_EQ(bounds.top(), area.top() + area.height() - (i + 1) * 90);
        // Sliding in from the right edge.
        EXPECT_EQ(bounds.left() + bounds.width(), area.left() + area.width());
    }
}

// Opening a conversation fades its window without reporting a click; a window already fading
// is left alone.
TEST_F(ToastsManager, OpeningTheConversationFadesItsWindowSilently)
{
    TToastsMan man(NoBus());
    man.ShowMessage(kUser, kUser, QStringLiteral("one"));
    man.ShowMessage(kChat, kOtherUser, QStringLiteral("two"));
    TfrmToast *dialog = man.FindToastWindow(kUser);
    TfrmToast *chat = man.FindToastWindow(kChat);
    ASSERT_TRUE(dialog && chat);
    man.RemoveToastsOf(kUser);
    EXPECT_EQ(dialog->Info.State, TToastInfo::stClosing);
    EXPECT_EQ(dialog->Info.Reason, TToastInfo::rsProgram);
    EXPECT_EQ(chat->Info.State, TToastInfo::stShown);
    chat->Dismiss(TToastInfo::rsTimedOut);
    ASSERT_EQ(clicks.size(), 1);
    man.RemoveToastsOf(kChat);
    EXPECT_EQ(chat->Info.Reason, TToastInfo::rsTimedOut);
    EXPECT_EQ(clicks.size(), 1);
}

// A click whose handler resets the session frees the window only after the handler is done.
TEST_F(ToastsManager, AClickThatResetsTheSessionFreesTheWindowAfterwards)
{
    TToastsMan man(NoBus());
    man.ShowMessage(kUser, kUser, QStringLiteral("hi"));
    QPointer<TfrmToast> window = man.Windows()[0];
    while (window->AnimTimer.Active)
        window->AnimStep();
    onClick = [&] { man.CloseAll(); };
    window->PanelMouseUp(Qt::LeftButton, QPoint(30, 30));
    ASSERT_EQ(clicks.size(), 1);
    EXPECT_EQ(clicks[0].Reason, TToastInfo::rsClicked);
    EXPECT_TRUE(man.Windows().isEmpty());
    ASSERT_FALSE(window.isNull());
    EXPECT_FALSE(window->isVisible());
    FreeLater();
    EXPECT_TRUE(window.isNull());
}
