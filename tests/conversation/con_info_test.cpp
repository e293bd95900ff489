#include "support/area_fixture.h"

#include "controls/skin.h"
#include "conversation/con_info.h"
#include "foundation/display_format.h"
#include "foundation/lang_strings.h"
#include "foundation/timers.h"

#include <QTest>

#include <array>

namespace torva::test
{
namespace
{

class ConInfoFixture : public AreaFixture
{
protected:
    void SetUp() override
    {
        AreaFixture::SetUp();
        panel = NewPanel(nullptr, 34, 34);
        panel->hide();
        hostWidget.show();
    }

    void TearDown() override
    {
        indicator.reset();
        if (savedSpinner)
            MirnSkin->Spinner = *savedSpinner;
        AccData.LastError = THttpsError();
        AreaFixture::TearDown();
    }

    // A spinner strip of the given size at every DPI step.
    void SetSpinnerStrip(int width, int height)
    {
        savedSpinner = MirnSkin->Spinner;
        for (QRect &rect : MirnSkin->Spinner.Rects)
            rect = QRect(rect.topLeft(), QSize(width, height));
    }

    void Create() { indicator = std::make_unique<TConInfoHelper>(panel); }

    static THttpsError CertificateError(const char *chain)
    {
        THttpsError error;
        error.SslInfo.SslError = true;
        error.SslInfo.Chain = QString::fromLatin1(chain);
        return error;
    }

    TMirnPanel *panel = nullptr;
    std::unique_ptr<TConInfoHelper> indicator;
    std::optional<TSkinRect> savedSpinner;
};

// Each state from each state: what shows, its hint, and whether the wheel turns.
TEST_F(ConInfoFixture, StatesFollowEachOther)
{
    Create();
    struct Step {
        uint8_t State;
        bool Shown;
        bool HasHint;
        bool Spinning;
    };
    const Step steps[] = {
        {2, true, false, true},   {0, false, false, false}, {1, true, true, false},
        {2, true, false, true},   {1, true, true, false},   {1, true, true, false},
        {0, false, false, false},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(int(step.State));
        indicator->SetState(step.State);
        EXPECT_EQ(indicator->State(), step.State);
        EXPECT_EQ(panel->isVisible(), step.Shown);
        EXPECT_EQ(panel->toolTip(), step.HasHint ? LangText(107) : QString());
        EXPECT_EQ(indicator->IsSpinning(), step.Spinning);
    }
}

// A strip 96 wide and 12 high has eight frames, shown in turn; a repeated "working" keeps the
// frame, and coming from the icon starts again at the first.
TEST_F(ConInfoFixture, TheWheelCyclesThroughTheStripsFrames)
{
    SetSpinnerStrip(96, 12);
    Create();
    EXPECT_EQ(indicator->FrameCount(), 8);
    indicator->SetState(2);
    std::vector<int32_t> frames;
    for (int i = 0; i < 9; ++i) {
        indicator->SpinTick();
        frames.push_back(indicator->SpinFrame());
    }
    EXPECT_EQ(frames, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 0, 1}));
    indicator->SetState(2);
    EXPECT_EQ(indicator->SpinFrame(), 1);
    indicator->SetState(1);
    indicator->SetState(2);
    EXPECT_EQ(indicator->SpinFrame(), 0);
    // The timer turns it, at its own pace.
    ASSERT_TRUE(processEventsUntil([&] { return indicator->SpinFrame() != 0; }, 2000));
}

// A strip without height has no frames, and the wheel stays on nothing rather than dividing by
// zero.
TEST_F(ConInfoFixture, AStripWithoutHeightHasNoFrames)
{
    SetSpinnerStrip(96, 0);
    Create();
    EXPECT_EQ(indicator->FrameCount(), 0);
    indicator->SetState(2);
    indicator->SpinTick();
    EXPECT_EQ(indicator->SpinFrame(), 0);
}

// A click on the icon shows the report of the moment the connection was lost, even after the
// last error changed; a click while the wheel turns does nothing.
TEST_F(ConInfoFixture, AClickShowsTheReportTakenWhenTheConnectionWasLost)
{
    Create();
    AccData.LastError = CertificateError("10#first");
    const QString report = FormatSslReport(AccData.LastError);
    ASSERT_FALSE(report.isEmpty());
    indicator->SetState(1);
    AccData.LastError = CertificateError("18#second");
    TakeToMain();
    QTest::mouseClick(panel, Qt::LeftButton);
    EXPECT_EQ(TakeToMain(), (TMessages{{AM_SHOWMSGBOX, 2}}));
    EXPECT_EQ(VeltoWork.MsgBoxText, report);

    VeltoWork.MsgBoxText.clear();
    indicator->SetState(2);
    QTest::mouseClick(panel, Qt::LeftButton);
    EXPECT_TRUE(TakeToMain().empty());
    EXPECT_TRUE(VeltoWork.MsgBoxText.isEmpty());
}

// On the program's core: the sign-in shows the wheel until the session answers, a long poll
// that fails in transit shows it again, and the answer after the retry hides it.
TEST_F(ConInfoFixture, TheIndicatorFollowsTheConnectionThroughAFailureAndBack)
{
    Create();
    std::vector<uint8_t> seen;
    Window().onMessage = [&](uint32_t msg, uint64_t wParam) {
        if (msg == AM_CONNECTIONSTATE) {
            indicator->SetState(uint8_t(wParam));
            seen.push_back(uint8_t(wParam));
        }
    };
    SignIn();
    ASSERT_TRUE(RunUntil([&] { return Window().ListShown() && service->HeldPolls() > 0; }));
    EXPECT_NE(std::find(seen.begin(), seen.end(), 2), seen.end()) << "the sign-in was waited for";
    ASSERT_TRUE(RunUntil([&] { return indicator->State() == 0; }));
    EXPECT_FALSE(panel->isVisible());

    service->InjectFault("longpoll", ServiceFault::Status(502));
    ASSERT_TRUE(RunUntil([&] { return indicator->State() == 2; }));
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(indicator->IsSpinning());
    ASSERT_TRUE(RunUntil([&] { return indicator->State() == 0; }));
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(indicator->IsSpinning());
    Window().onMessage = nullptr;
}

} // namespace
} // namespace torva::test
