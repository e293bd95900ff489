#include "support/area_fixture.h"

#include "client/attach_man.h"
#include "client/exchanger.h"
#include "controls/mirn_button.h"
#include "controls/mirn_check_box.h"
#include "controls/skin.h"
#include "conversation/msg_box.h"
#include "foundation/identity.h"
#include "foundation/lang_strings.h"
#include "platform/colors.h"
#include "platform/dpi_scale.h"
#include "store/velto_opts.h"

#include <QDate>
#include <QTest>

namespace torva::test
{
namespace
{

constexpr QRgb kContent = 0xFF40A080;

// The box over a window whose content is one flat colour; the window's AM_CLOSEMSGBOX closes
// the box as the real window does.
class MsgBoxFixture : public AreaFixture
{
protected:
    void SetUp() override
    {
        AreaFixture::SetUp();
        container = NewPanel(nullptr, 700, 500);
        // Colours are kept as 0x00BBGGRR.
        container->SetColor(RgbToColor(kContent));
        panel = NewPanel(nullptr, 700, 500);
        panel->SetColor(MirnSkin->MsgBoxBackground);
        panel->hide();
        ok = new TMirnButton(panel);
        ok->resize(250, 34);
        cancel = new TMirnButton(panel);
        cancel->resize(250, 34);
        check = new TMirnCheckBox(panel);
        check->resize(250, 20);
        box = std::make_unique<TMsgBoxHelper>(panel, container, ok, cancel, check);
        box->ApplySkin();
        Window().onMessage = [this](uint32_t msg, uint64_t) {
            if (msg == AM_CLOSEMSGBOX)
                box->Close();
            if (msg == AM_MSGBOXCONFIRMED)
                kindAtAnswer = VeltoWork.MsgBoxKind;
        };
        VeltoWork.MsgBoxText = QStringLiteral("Delete this?");
    }

    void TearDown() override
    {
        Window().onMessage = nullptr;
        box.reset();
        AreaFixture::TearDown();
    }

    static TColor RgbToColor(QRgb rgb)
    {
        return TColor(qRed(rgb) | (qGreen(rgb) << 8) | (qBlue(rgb) << 16));
    }

    void FadeToEnd()
    {
        for (int i = 0; i < 20 && (box->IsFadingOut() || box->FadeAlpha() < 70); ++i)
            box->FadeTick();
    }

    // What the box told the window since the last look; the controller's own news about the
    // connection, which a certificate answer brings, is left out.
    TMessages BoxMessages()
    {
        TMessages messages = TakeToMain();
        std::erase_if(messages, [](const auto &m) { return m.first == AM_CONNECTIONSTATE; });
        return messages;
    }

    // Shows a kind and forgets what showing it sent.
    void ShowKind(int32_t kind)
    {
        box->Show(kind);
        FadeToEnd();
        TakeToMain();
        toHost.clear();
    }

    TMirnPanel *container = nullptr;
    TMirnPanel *panel = nullptr;
    TMirnButton *ok = nullptr;
    TMirnButton *cancel = nullptr;
    TMirnCheckBox *check = nullptr;
    std::unique_ptr<TMsgBoxHelper> box;
    // The kind the window still held when the caller heard OK.
    int32_t kindAtAnswer = -1;
};

// Every kind: its box, title, buttons and check box, and what OK and Cancel answer.
TEST_F(MsgBoxFixture, EachKindShowsItsBoxAndAnswersItsCaller)
{
    struct Row {
        int32_t Kind;
        QSize Size;
        bool Title;
        bool Cancel;
        bool Check;
        int32_t OkWidth;
        TMessages OkToMain; // once the box has closed
        TMessages OkToHost;
        TMessages CancelToHost;
    };
    const Row rows[] = {
        {1, {340, 200}, false, false, false, 250, {}, {}, {}},
        {2, {480, 440}, true, false, false, 250, {}, {}, {}},
        {3,
         {480, 440},
         true,
         true,
         false,
         350,
         {},
         {{AC_CERTIFICATEANSWER, 1}},
         {{AC_CERTIFICATEANSWER, 0}}},
        {4, {400, 230}, false, true, false, 250, {{AM_MSGBOXCONFIRMED, 4}}, {}, {}},
        {5, {430, 250}, false, true, false, 250, {{AM_MSGBOXCONFIRMED, 5}}, {}, {}},
        {6, {430, 250}, false, true, false, 250, {{AM_MSGBOXCONFIRMED, 6}}, {}, {}},
        {7, {340, 280}, true, false, false, 250, {}, {}, {}},
        {8, {430, 274}, false, true, true, 250, {{AM_MSGBOXCONFIRMED, 8}}, {}, {}},
        {9, {450, 300}, false, true, false, 250, {{AM_MSGBOXCONFIRMED, 9}}, {}, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Kind);
        box->Show(row.Kind);
        const TMessages shown = TakeToMain();
        EXPECT_EQ(Count(shown, AM_MSGBOXSHOWN), 1u);
        EXPECT_EQ(VeltoWork.MsgBoxKind, row.Kind);
        EXPECT_EQ(box->BoxRect().size(),
                  QSize(ScaleByDpi(row.Size.width()), ScaleByDpi(row.Size.height())));
        EXPECT_EQ(!box->ShownInfo().Title.isEmpty(), row.Title);
        EXPECT_TRUE(ok->isVisibleTo(panel));
        EXPECT_EQ(cancel->isVisibleTo(panel), row.Cancel);
        EXPECT_EQ(check->isVisibleTo(panel), row.Check);
        EXPECT_EQ(ok->width(), ScaleByDpi(row.OkWidth));
        EXPECT_FALSE(panel->isHidden());

        // The box closes before its caller hears OK, so that what the caller says then (a
        // change refused without a session) is not dropped as said over an open box.
        kindAtAnswer = -1;
        ok->Click();
        TMessages expected = {
            {AM_CLOSEMSGBOX, 0}, {AM_MSGBOXCLOSED, uint64_t(row.Kind)}, {AM_FOCUSEDITOR, 0}};
        expected.insert(expected.end(), row.OkToMain.begin(), row.OkToMain.end());
        EXPECT_EQ(BoxMessages(), expected);
        EXPECT_EQ(toHost, row.OkToHost);
        EXPECT_EQ(kindAtAnswer, row.OkToMain.empty() ? -1 : 0);
        EXPECT_EQ(VeltoWork.MsgBoxKind, 0);
        toHost.clear();
        FadeToEnd();
        EXPECT_TRUE(panel->isHidden());

        if (!row.Cancel)
            continue;
        ShowKind(row.Kind);
        cancel->Click();
        EXPECT_EQ(BoxMessages(), (TMessages{{AM_CLOSEMSGBOX, 0},
                                            {AM_MSGBOXCLOSED, uint64_t(row.Kind)},
                                            {AM_FOCUSEDITOR, 0}}));
        EXPECT_EQ(toHost, row.CancelToHost);
        toHost.clear();
        FadeToEnd();
    }
}

// Cancel undoes what the caller prepared: the messages picked for deletion, the conversation
// to delete; the check box is read only by OK.
TEST_F(MsgBoxFixture, CancelDropsWhatTheQuestionWasAbout)
{
    Exchanger->AddDeleteRequest(11);
    ShowKind(4);
    cancel->Click();
    EXPECT_EQ(Exchanger->DeleteIds.Count(), 0);
    FadeToEnd();

    VeltoWork.MsgParam = 2000000005;
    ShowKind(5);
    cancel->Click();
    EXPECT_EQ(VeltoWork.MsgParam, 0);
    FadeToEnd();

    VeltoWork.MsgBoxChecked = false;
    ShowKind(8);
    check->SetChecked(true);
    cancel->Click();
    EXPECT_FALSE(VeltoWork.MsgBoxChecked);
    FadeToEnd();
    ShowKind(8);
    check->SetChecked(true);
    ok->Click();
    EXPECT_TRUE(VeltoWork.MsgBoxChecked);
}

// The forward-target box has one button, which only closes it and drops the picked forwards;
// the box starts right of the conversation list.
TEST_F(MsgBoxFixture, TheForwardTargetBoxLeavesTheListFree)
{
    ASSERT_TRUE(Exchanger->AttachMan->AddForward(0, 77));
    VeltoOpts->Opts.MainSplitLeft.Value = 230;
    ShowKind(1);
    EXPECT_EQ(panel->Margins.Left, 230 + container->Padding().Left);
    EXPECT_EQ(ok->Caption, LangText(123));
    ok->Click();
    EXPECT_EQ(Count(TakeToMain(), AM_MSGBOXCONFIRMED), 0u);
    EXPECT_FALSE(Exchanger->AttachMan->HasPeer(0));
    FadeToEnd();
    ShowKind(4);
    EXPECT_EQ(panel->Margins.Left, 0) << "other kinds cover the whole window";
}

// A press outside the box cancels, once; inside it does nothing; while the box fades out
// presses are ignored.
TEST_F(MsgBoxFixture, APressOnTheDarkenedWindowCancelsOnce)
{
    ShowKind(3);
    const QRect boxRect = box->BoxRect();
    QTest::mouseClick(panel, Qt::LeftButton, {}, boxRect.topLeft() + QPoint(5, 5));
    EXPECT_TRUE(toHost.empty());
    EXPECT_EQ(VeltoWork.MsgBoxKind, 3);
    QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_EQ(toHost, (TMessages{{AC_CERTIFICATEANSWER, 0}}));
    EXPECT_TRUE(box->IsFadingOut());
    QTest::mouseClick(panel, Qt::RightButton, {}, QPoint(3, 3));
    EXPECT_EQ(toHost.size(), 1u);
    FadeToEnd();
    EXPECT_TRUE(panel->isHidden());
}

// The button a user would least regret has the focus: Cancel when there is one, else OK; a key
// on it answers as a click does.
TEST_F(MsgBoxFixture, TheKeyboardAnswersThroughTheFocusedButton)
{
    hostWidget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&hostWidget));
    ShowKind(6);
    ASSERT_EQ(hostWidget.focusWidget(), cancel);
    QTest::keyClick(cancel, Qt::Key_Return);
    EXPECT_EQ(Count(TakeToMain(), AM_MSGBOXCONFIRMED), 0u);
    EXPECT_EQ(VeltoWork.MsgBoxKind, 0);
    FadeToEnd();

    ShowKind(2);
    ASSERT_EQ(hostWidget.focusWidget(), ok);
    QTest::keyClick(ok, Qt::Key_Space);
    EXPECT_EQ(Count(TakeToMain(), AM_MSGBOXCLOSED), 1u);
    FadeToEnd();

    ShowKind(9);
    QTest::keyClick(cancel, Qt::Key_Tab);
    QWidget *next = hostWidget.focusWidget();
    ASSERT_TRUE(next == ok || next == cancel);
    QTest::keyClick(ok, Qt::Key_Return);
    EXPECT_EQ(Count(TakeToMain(), AM_MSGBOXCONFIRMED), 1u);
}

// A TAB starts the second part: its own paragraph in the secondary colour, after an empty line.
TEST_F(MsgBoxFixture, ATabSplitsTheTextIntoTwoParagraphs)
{
    VeltoWork.MsgBoxText = QStringLiteral("Delete the conversation?\tIt can't be undone.");
    ShowKind(5);
    TVeltoViewer *lines = box->TextList();
    ASSERT_EQ(lines->TotalCount(), 2u);
    const auto *first = TVeltoViewer::GetNodeData<TDataText>(lines->GetFirst());
    const auto *second = TVeltoViewer::GetNodeData<TDataText>(lines->GetLast());
    EXPECT_EQ(first->Text, QStringLiteral("Delete the conversation?"));
    EXPECT_EQ(first->Color, MirnSkin->MsgBoxMainText);
    EXPECT_EQ(second->Text, QStringLiteral("\r\nIt can't be undone."));
    EXPECT_EQ(second->Color, MirnSkin->MsgBoxSecondary);
    EXPECT_GT(lines->NodeHeight(lines->GetLast()), lines->NodeHeight(lines->GetFirst()));

    VeltoWork.MsgBoxText = QStringLiteral("No second part\t");
    ShowKind(5);
    EXPECT_EQ(box->TextList()->TotalCount(), 1u);
}

// The switch-account box's check box reads whole in each language and at each DPI: it is as
// wide as the OK button or as its caption needs, and stays inside the box's margins.
TEST_F(MsgBoxFixture, TheCheckBoxsCaptionReadsWholeInEachLanguage)
{
    const int32_t savedPpi = ScreenPixelsPerInch();
    for (const char *language : {"en.uil", "ru.uil"}) {
        SCOPED_TRACE(language);
        ASSERT_TRUE(LangMan->LoadLanguage(QString::fromLatin1(language)));
        for (const int32_t dpi : {96, 144, 192}) {
            SCOPED_TRACE(dpi);
            SetScreenPixelsPerInch(dpi);
            ClearDpiCache();
            ShowKind(8);
            ASSERT_EQ(check->Caption, LangText(332));
            EXPECT_GE(check->width(), check->NeededWidth());
            EXPECT_GE(check->width(), ok->width());
            const QRect inner = box->BoxRect().adjusted(ScaleByDpi(35), 0, -ScaleByDpi(35), 0);
            EXPECT_TRUE(inner.contains(check->geometry())) << check->geometry().x();
            EXPECT_LT(check->geometry().bottom(), ok->geometry().top());
            box->Cancel();
            FadeToEnd();
        }
    }
    SetScreenPixelsPerInch(savedPpi);
    ClearDpiCache();
    ASSERT_TRUE(LangMan->LoadLanguage(QStringLiteral("en.uil")));
}

// Closing with no box still tells the window, which enables its panels and gives the composer
// the focus again.
TEST_F(MsgBoxFixture, ClosingWithNothingShownStillTellsTheWindow)
{
    box->Close();
    EXPECT_EQ(TakeToMain(), (TMessages{{AM_MSGBOXCLOSED, 0}, {AM_FOCUSEDITOR, 0}}));
    box->Cancel();
    EXPECT_TRUE(TakeToMain().empty()) << "Cancel with no box does nothing";
}

// A box that replaces an open one gives the first caller its Cancel answer, so that nobody waits
// for an answer that never comes, and a replaced deletion can't be confirmed by the next box.
TEST_F(MsgBoxFixture, AReplacedBoxAnswersItsCallerWithCancel)
{
    ShowKind(3);
    box->Show(2);
    EXPECT_EQ(toHost, (TMessages{{AC_CERTIFICATEANSWER, 0}}));
    EXPECT_EQ(Count(TakeToMain(), AM_CLOSEMSGBOX), 0u);
    EXPECT_EQ(VeltoWork.MsgBoxKind, 2);
    EXPECT_FALSE(box->IsFadingOut());

    Exchanger->AddDeleteRequest(12);
    ShowKind(4);
    box->Show(8);
    EXPECT_EQ(Exchanger->DeleteIds.Count(), 0);
    EXPECT_FALSE(check->Checked);

    toHost.clear();
    box->Show(42);
    EXPECT_EQ(VeltoWork.MsgBoxKind, 8) << "a kind that does not exist changes nothing";
    EXPECT_TRUE(toHost.empty());

    // The messages picked for a forward target box belong to it alone: once another box takes
    // its place, the next forward carries only its own message.
    ASSERT_TRUE(Exchanger->AttachMan->AddForward(0, 77));
    ShowKind(1);
    ShowKind(5);
    box->Cancel();
    FadeToEnd();
    ASSERT_TRUE(Exchanger->AttachMan->AddForward(0, 78));
    ShowKind(1);
    Exchanger->AttachMan->ForwardToPeer(2000000001);
    const TPeerAttaches *target = Exchanger->AttachMan->FindPeer(2000000001);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->Forwards, (std::vector<int64_t>{78}));
}

// The window behind the box is darkened by 70 of 255 once the fade-in ends, and the box is
// filled with the skin's box colour.
TEST_F(MsgBoxFixture, TheBackdropDarkensTheWindowBehindTheBox)
{
    box->Show(5);
    EXPECT_EQ(box->FadeAlpha(), 0);
    int ticks = 0;
    while (box->FadeAlpha() < 70 && ticks < 20) {
        box->FadeTick();
        ++ticks;
    }
    EXPECT_EQ(ticks, 10);
    const QImage picture = panel->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb dark = picture.pixel(5, 5);
    auto darkened = [](int c) { return c * (255 - 70) / 255; };
    EXPECT_NEAR(qRed(dark), darkened(qRed(kContent)), 2);
    EXPECT_NEAR(qGreen(dark), darkened(qGreen(kContent)), 2);
    EXPECT_NEAR(qBlue(dark), darkened(qBlue(kContent)), 2);
    const QRgb inside = picture.pixel(box->BoxRect().topLeft() + QPoint(6, 6));
    EXPECT_EQ(inside & 0xFFFFFF, ToQRgb(MirnSkin->MsgBoxBackground) & 0xFFFFFF);
}

// The About box names the program's version and the years of its notice.
TEST(MsgBoxAbout, TheAboutTextNamesTheVersionAndTheYears)
{
    const QString text = TMsgBoxHelper::AboutText();
    EXPECT_TRUE(text.contains(VersionText(true, true))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("2015-%1").arg(QDate::currentDate().year())));
}

} // namespace
} // namespace torva::test
