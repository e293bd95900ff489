/*
 * Steps the fading notice of TOverlayText by hand: the tests call ShowLayer, FadeTick and HideTick
 * themselves and then read the alpha, the timers and the visibility. A show either fades in or
 * goes straight to the stay, the hide tick starts the fade-out unless the mouse holds the notice,
 * and the last fade tick hides it. The idle flag lives in the global VeltoWork, so the fixture
 * resets it before and after each test.
 */
#include "conversation/overlay_text.h"

#include "foundation/work_record.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace torva::test
{
namespace
{

// The notice driven tick by tick, as its two timers would.
class OverlayText : public ::testing::Test
{
protected:
    void SetUp() override
    {
        host.resize(600, 400);
        overlay = new TOverlayText(&host);
        // The cursor is injected, so the place of the real mouse cannot change a result; it starts
        // far outside the 600x400 host.
        overlay->CursorPos = [this] { return cursor; };
        overlay->Text = QStringLiteral("Not signed in");
        VeltoWork.UserIdle = false;
    }
    void TearDown() override { VeltoWork.UserIdle = false; }

    std::vector<int> FadeAlphas()
    {
        std::vector<int> alphas;
        // The bound of 40 ticks makes a fade that fails to stop its timer end in a wrong count
        // instead of a hang.
        for (int i = 0; i < 40 && overlay->FadeTimer().Active; ++i) {
            overlay->FadeTick();
            alphas.push_back(overlay->Alpha());
        }
        return alphas;
    }

    QWidget host;
    TOverlayText *overlay = nullptr;
    QPoint cursor{-1000, -1000};
};

TEST_F(OverlayText, FadesInStaysAndFadesOutInFifteenSteps)
{
    overlay->FadeInRequested = true;
    overlay->ShowLayer();
    EXPECT_TRUE(overlay->Shown());
    EXPECT_EQ(overlay->Alpha(), 0);
    EXPECT_EQ(overlay->FadeTimer().Interval, 250u);
    std::vector<int> in = FadeAlphas();
    // A step is 255 / 15 = 17, so tick 15 reaches 255 and a sixteenth ends the fade and starts the
    // hide timer. The fade-out needs no such extra tick: it starts at 238 and is hidden after 15.
    ASSERT_EQ(in.size(), 16u);
    EXPECT_EQ(in[0], 17);
    EXPECT_EQ(in[14], 255);
    EXPECT_EQ(overlay->FadeTimer().Interval, 20u);
    EXPECT_TRUE(overlay->HideTimer().Active);
    EXPECT_EQ(overlay->HideTimer().Interval, 3000u);

    overlay->HideTick();
    std::vector<int> out = FadeAlphas();
    ASSERT_EQ(out.size(), 15u);
    EXPECT_EQ(out[0], 238);
    EXPECT_FALSE(overlay->Shown());
    // The host is not shown here, so isVisible() would be false in any case; isHidden() tells the
    // overlay's own state.
    EXPECT_TRUE(overlay->isHidden());
}

TEST_F(OverlayText, TheMouseOverItKeepsItUnlessTheUserIsIdle)
{
    overlay->ShowLayer();
    ASSERT_TRUE(overlay->HideTimer().Active);
    cursor = overlay->mapToGlobal(overlay->rect().center());
    overlay->HideTick();
    EXPECT_TRUE(overlay->HideTimer().Active);
    EXPECT_EQ(overlay->HideTimer().Interval, 2000u);
    EXPECT_FALSE(overlay->FadeTimer().Active);

    VeltoWork.UserIdle = true;
    overlay->HideTick();
    EXPECT_TRUE(overlay->FadeTimer().Active);
    EXPECT_FALSE(overlay->FadingIn());
}

// A text shown while the last one fades out is not taken with it: the fade turns into the new
// text's fade-in from where it stands, and the new text then stays its time.
TEST_F(OverlayText, SuspendedShowsNothingAndATextDuringAFadeOutFadesInFromThere)
{
    overlay->Suspended = true;
    overlay->ShowLayer();
    EXPECT_FALSE(overlay->Shown());
    overlay->Suspended = false;

    overlay->ShowLayer();
    overlay->HideTick(); // fading out
    overlay->FadeTick();
    overlay->FadeTick();
    const int standing = overlay->Alpha();
    ASSERT_LT(standing, 255);
    overlay->FadeInRequested = true;
    overlay->Text = QStringLiteral("second");
    overlay->ShowLayer();
    EXPECT_FALSE(overlay->FadeInRequested);
    EXPECT_TRUE(overlay->FadingIn());
    EXPECT_EQ(overlay->Alpha(), standing);
    const std::vector<int> alphas = FadeAlphas();
    ASSERT_FALSE(alphas.empty());
    EXPECT_EQ(alphas.back(), 255);
    EXPECT_TRUE(overlay->Shown());
    EXPECT_TRUE(overlay->HideTimer().Active);
}

TEST_F(OverlayText, ClicksPassThroughAndItNeverTakesTheFocus)
{
    EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(overlay->focusPolicy(), Qt::NoFocus);
}

} // namespace
} // namespace torva::test
