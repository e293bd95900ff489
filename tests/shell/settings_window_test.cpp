#include "settings_fixture.h"

#include "controls/mirn_scroll_box.h"

#include "foundation/autostart.h"
#include "foundation/lang_strings.h"
#include "platform/colors.h"
#include "platform/dpi_scale.h"
#include "platform/pixel_ops.h"
#include "shell/page_list_box.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>

#include <functional>

namespace torva::test
{
namespace
{

// A row's check: the option holds the value its change gave it.
template <class TOpt, class TValue>
std::function<bool(const TOptsAll &)> Holds(TOpt TOptsAll::*option, TValue value)
{
    return [option, value](const TOptsAll &o) { return (o.*option).Value == value; };
}

// Filling the window from the options, and filling its lists with texts again, is no change.
TEST_F(SettingsFixture, LoadingWritesNoOptionAndPostsNothing)
{
    TfrmSettings &w = Open();
    EXPECT_FALSE(VeltoOpts->IsModified());
    w.ApplyTexts();
    w.LoadControls();
    EXPECT_FALSE(VeltoOpts->IsModified());
    EXPECT_TRUE(Posted().empty());
    EXPECT_EQ(w.CBMsgsSize->currentIndex(), VeltoOpts->Opts.TextSize.Value);
    EXPECT_EQ(w.CBNifStyle->count(), 3);
}

// Every control of the window: the option it writes, the message it posts, and the option read
// back by the next run of the program on the same profile.
TEST_F(SettingsFixture, EachControlWritesItsOptionWhichTheProfileKeeps)
{
    TfrmSettings &w = Open();
    const TOptsAll before = VeltoOpts->Opts;
    struct Row {
        const char *name;
        std::function<void()> change;
        uint32_t message; // 0: none
        std::function<bool(const TOptsAll &)> stored;
    };
    const int32_t style = before.CurToast.Value == 1 ? 0 : 1;
    const int32_t corner = before.ToastAlign.Value == 2 ? 3 : 2;
    const bool countDlgs = !before.CountDlgs.Value;
    const int32_t sendKey = before.SendKey.Value == 2 ? 1 : 2;
    const int32_t textSize = before.TextSize.Value == 3 ? 2 : 3;
    const Row rows[] = {
        {"updates", [&] { w.CheckGenUpdates->click(); }, 0,
         Holds(&TOptsAll::CheckUpdates, !before.CheckUpdates.Value)},
        {"log", [&] { w.CheckGenLogs->click(); }, 0,
         Holds(&TOptsAll::WriteLog, !before.WriteLog.Value)},
        {"presence", [&] { w.CheckGenPresence->click(); }, 0,
         Holds(&TOptsAll::ShowPresence, !before.ShowPresence.Value)},
        {"sound", [&] { w.CheckNifSound->click(); }, 0,
         Holds(&TOptsAll::PlaySound, !before.PlaySound.Value)},
        {"full screen", [&] { w.CheckNifFullscr->click(); }, 0,
         Holds(&TOptsAll::OverFullScreen, !before.OverFullScreen.Value)},
        {"toast style", [&] { w.CBNifStyle->setCurrentIndex(style); }, 0,
         Holds(&TOptsAll::CurToast, style)},
        {"toast corner", [&] { w.CBNifAppear->setCurrentIndex(corner); }, 0,
         Holds(&TOptsAll::ToastAlign, corner)},
        // Last of the notification rows: switched off, the others take no clicks.
        {"toasts", [&] { w.CheckNifNotifs->click(); }, 0,
         Holds(&TOptsAll::MsgToasts, !before.MsgToasts.Value)},
        {"counter", [&] { (countDlgs ? w.RBtnNifDlgs : w.RBtnNifMsgs)->click(); },
         AM_TRAYOPTIONSCHANGED, Holds(&TOptsAll::CountDlgs, countDlgs)},
        {"bubbles", [&] { w.CheckMsgsFixedBubs->click(); }, AM_VIEWOPTIONSCHANGED,
         Holds(&TOptsAll::FixedBubbles, !before.FixedBubbles.Value)},
        {"floating date", [&] { w.CheckMsgsFloatDate->click(); }, AM_FLOATINGDATECHANGED,
         Holds(&TOptsAll::FloatingDate, !before.FloatingDate.Value)},
        {"typing", [&] { w.CheckMsgsTyping->click(); }, 0,
         Holds(&TOptsAll::TypingNotifs, !before.TypingNotifs.Value)},
        {"read on reply", [&] { w.CheckMsgsReadReply->click(); }, 0,
         Holds(&TOptsAll::ReadOnReply, !before.ReadOnReply.Value)},
        {"send key", [&] { w.CBMsgsSend->setCurrentIndex(sendKey); }, 0,
         Holds(&TOptsAll::SendKey, sendKey)},
        {"text size", [&] { w.CBMsgsSize->setCurrentIndex(textSize); }, AM_VIEWOPTIONSCHANGED,
         Holds(&TOptsAll::TextSize, textSize)},
        {"close minimizes", [&] { w.CheckAppMinClose->click(); }, 0,
         Holds(&TOptsAll::CloseMinimize, !before.CloseMinimize.Value)},
        {"smooth scrolling", [&] { w.CheckAppSmooth->click(); }, 0,
         Holds(&TOptsAll::SmoothScroll, !before.SmoothScroll.Value)},
    };
    // Disabled controls take no clicks: the notification ones need the notifications on.
    if (!before.MsgToasts.Value)
        w.CheckNifNotifs->click();
    Posted();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        row.change();
        EXPECT_TRUE(row.stored(VeltoOpts->Opts));
        const TMessages posted = Posted();
        if (row.message != 0) {
            EXPECT_EQ(posted, (TMessages{{row.message, 0}}));
        } else {
            EXPECT_TRUE(posted.empty());
        }
    }
    w.CheckGenStartup->click();
    EXPECT_EQ(IsAutostartOn(), w.CheckGenStartup->isChecked());

    ASSERT_TRUE(Reopen());
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(row.stored(VeltoOpts->Opts));
    }
}

// A test that runs the program a second time leaves the host lookup to the controller alive
// then, never to the first one, which is gone.
TEST_F(SettingsFixture, AfterReopenTheHostLookupAnswersForTheLiveController)
{
    ASSERT_TRUE(Reopen());
    const TWndHandle live = frmMain->Handle();
    AreaFixture::TearDown();
    ASSERT_TRUE(VeltoWork.GetHostWnd);
    EXPECT_EQ(VeltoWork.GetHostWnd(), live);
}

// The next opening after a close is a fresh window that reads the options again.
TEST_F(SettingsFixture, ClosingFreesTheWindowAndTheNextOpeningReadsTheOptions)
{
    TfrmSettings &first = Open();
    QPointer<TfrmSettings> alive(&first);
    first.CheckMsgsTyping->click();
    const bool typing = VeltoOpts->Opts.TypingNotifs.Value;
    first.close();
    EXPECT_FALSE(first.isVisible());
    EXPECT_EQ(Posted(), (TMessages{{AM_SETTINGSCLOSED, 0}}));
    helper->FreeForm();
    FreeLater();
    EXPECT_TRUE(alive.isNull());
    TfrmSettings &second = Open();
    EXPECT_EQ(second.CheckMsgsTyping->isChecked(), typing);
}

TEST_F(SettingsFixture, OpeningTwiceMovesTheOneWindow)
{
    TfrmSettings &w = Open(QPoint(400, 100));
    const QPoint firstPlace = w.pos();
    TfrmSettings &again = Open(QPoint(450, 130));
    EXPECT_EQ(&w, &again);
    // Centred on the point (the frame may have grown by its border once shown), top at it.
    EXPECT_NEAR(again.pos().x(), firstPlace.x() + 50, 2);
    EXPECT_EQ(again.pos().y(), firstPlace.y() + 30);
    EXPECT_NEAR(again.frameGeometry().center().x(), 450, 2);
    EXPECT_TRUE(again.isVisible());
    // Placed off the desktop it is pulled back to where it can be grabbed.
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    Open(QPoint(work.right() + 450, work.bottom() + 300));
    EXPECT_TRUE(work.intersects(w.frameGeometry()));
}

TEST_F(SettingsFixture, NotificationControlsFollowTheirSwitchAndStyle)
{
    TfrmSettings &w = Open();
    if (!VeltoOpts->Opts.MsgToasts.Value)
        w.CheckNifNotifs->click();
    w.CBNifStyle->setCurrentIndex(0);
    const bool sound = w.CheckNifSound->isChecked();
    w.CheckNifNotifs->click();
    for (QWidget *c : std::initializer_list<QWidget *>{
             w.CheckNifSound, w.CheckNifFullscr, w.LabelNifStyle, w.CBNifStyle, w.CBNifAppear})
        EXPECT_FALSE(c->isEnabled()) << c->metaObject()->className();
    EXPECT_EQ(w.CheckNifSound->isChecked(), sound);
    EXPECT_EQ(w.CBNifStyle->currentIndex(), 0);
    w.CheckNifNotifs->click();
    EXPECT_TRUE(w.CBNifAppear->isEnabled());
    // The system notifications choose no corner.
    w.CBNifStyle->setCurrentIndex(2);
    EXPECT_TRUE(w.CBNifAppear->isHidden());
    EXPECT_TRUE(w.LabelNifAppear->isHidden());
    EXPECT_EQ(VeltoOpts->Opts.CurToast.Value, 2);
    w.CBNifStyle->setCurrentIndex(1);
    EXPECT_FALSE(w.CBNifAppear->isHidden());
}

TEST_F(SettingsFixture, NamesStayCheckedAndGreyWhileSenderPicturesAreOff)
{
    TfrmSettings &w = Open();
    if (!w.CheckMsgsAvatars->isChecked())
        w.CheckMsgsAvatars->click();
    if (w.CheckMsgsNames->isChecked())
        w.CheckMsgsNames->click();
    Posted();
    w.CheckMsgsAvatars->click();
    EXPECT_TRUE(w.CheckMsgsNames->isChecked());
    EXPECT_FALSE(w.CheckMsgsNames->isEnabled());
    EXPECT_FALSE(VeltoOpts->Opts.MsgAvatars.Value);
    EXPECT_TRUE(VeltoOpts->Opts.MemberNames.Value);
    EXPECT_EQ(Posted(), (TMessages{{AM_VIEWOPTIONSCHANGED, 0}}));
    w.CheckMsgsAvatars->click();
    EXPECT_TRUE(w.CheckMsgsNames->isEnabled());
    EXPECT_TRUE(w.CheckMsgsNames->isChecked());
}

TEST_F(SettingsFixture, SwitchAccountAsksTheMainWindowAndCloses)
{
    VeltoWork.SessionReady = false;
    TfrmSettings &w = Open();
    EXPECT_TRUE(w.BtnGenSwitch->isHidden());
    VeltoWork.SessionReady = true;
    helper->UpdateSwitchButton();
    EXPECT_FALSE(w.BtnGenSwitch->isHidden());
    w.BtnGenSwitch->click();
    VeltoWork.SessionReady = false;
    EXPECT_EQ(VeltoWork.MsgBoxText, LangText(260));
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(Posted(), (TMessages{{AM_SHOWMSGBOX, 8}, {AM_SETTINGSCLOSED, 0}}));
}

// Ctrl+Tab and Ctrl+Shift+Tab step through the pages on key release, wrapping at both ends.
TEST_F(SettingsFixture, CtrlTabCyclesThePages)
{
    TfrmSettings &w = Open();
    std::vector<int32_t> seen;
    for (int i = 0; i < TfrmSettings::kPageCount; ++i) {
        QTest::keyRelease(w.CheckGenLogs, Qt::Key_Tab, Qt::ControlModifier);
        seen.push_back(w.CurPage);
    }
    EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3, 4, 5, 0}));
    QTest::keyRelease(w.PageList, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(w.CurPage, 5);
    EXPECT_FALSE(w.PanelConnect->isHidden());
    EXPECT_TRUE(w.PanelGeneral->isHidden());
    // Tab alone, and Ctrl+Tab pressed but not yet released, stay where they are.
    QTest::keyRelease(w.PageList, Qt::Key_Tab, Qt::NoModifier);
    QTest::keyPress(w.PageList, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(w.CurPage, 5);
}

TEST_F(SettingsFixture, LeavingTheMessagesPageClosesTheGallery)
{
    TfrmSettings &w = Open();
    w.SelectPage(TfrmSettings::pgMessages);
    w.BtnMsgsGallery->click();
    EXPECT_FALSE(w.PanelGallery->isHidden());
    EXPECT_TRUE(w.PanelMessages->isHidden());
    w.SelectPage(TfrmSettings::pgMessages);
    EXPECT_FALSE(w.PanelGallery->isHidden());
    w.SelectPage(TfrmSettings::pgApp);
    EXPECT_TRUE(w.PanelGallery->isHidden());
    w.SelectPage(TfrmSettings::pgMessages);
    EXPECT_FALSE(w.PanelMessages->isHidden());
    EXPECT_TRUE(w.PanelGallery->isHidden());
}

// Esc and Ctrl+W close the window when aimed at it; keys of a box the window opened are the
// box's.
TEST_F(SettingsFixture, EscapeClosesOnlyWhenAimedAtTheWindow)
{
    struct Row {
        const char *name;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        bool closes;
    };
    const Row rows[] = {
        {"esc", Qt::Key_Escape, Qt::NoModifier, true},
        {"shift+esc", Qt::Key_Escape, Qt::ShiftModifier, true},
        {"ctrl+w", Qt::Key_W, Qt::ControlModifier, true},
        {"ctrl+shift+w", Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier, false},
        {"w", Qt::Key_W, Qt::NoModifier, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TfrmSettings &w = Open();
        Posted();
        QTest::keyPress(w.CheckGenLogs, row.key, row.mods);
        EXPECT_EQ(w.isVisible(), !row.closes);
        EXPECT_EQ(Count(Posted(), AM_SETTINGSCLOSED), row.closes ? 1u : 0u);
    }

    TfrmSettings &w = Open();
    auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("Torva Messenger"),
                                QStringLiteral("text"), QMessageBox::Ok, &w);
    box->show();
    QTest::keyPress(box, Qt::Key_Escape);
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(Count(Posted(), AM_SETTINGSCLOSED), 0u);
    delete box;
}

TEST_F(SettingsFixture, TheWindowKeepsItsMinimumSize)
{
    TfrmSettings &w = Open();
    w.resize(200, 100);
    EXPECT_EQ(w.size(), QSize(ScaleByDpi(560), ScaleByDpi(420)));
}

// The page list: a press selects at once, dragging selects nothing, the entry under the mouse
// is lit, and the focus cue shows only after the focus came by the keyboard.
TEST_F(SettingsFixture, PageListSelectsOnPressAndTracksTheMouse)
{
    TfrmSettings &w = Open();
    TVeltoListBox &list = *w.PageList;
    QWidget *view = list.viewport();
    const QRect third = list.visualItemRect(list.item(2));
    QTest::mousePress(view, Qt::LeftButton, {}, third.center());
    EXPECT_EQ(w.CurPage, 2);
    QMouseEvent drag(QEvent::MouseMove, list.visualItemRect(list.item(4)).center(),
                     view->mapToGlobal(list.visualItemRect(list.item(4)).center()), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &drag);
    EXPECT_EQ(w.CurPage, 2);
    EXPECT_EQ(list.currentRow(), 2);
    EXPECT_EQ(list.HotIndex, 4);
    EXPECT_TRUE(list.ItemState(4) & TVeltoListBox::odHotLight);
    QTest::mouseRelease(view, Qt::LeftButton, {}, list.visualItemRect(list.item(4)).center());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&list, &leave);
    EXPECT_EQ(list.HotIndex, -1);
    // Below the last entry a press selects nothing, and only the left button picks a page.
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(5, view->height() - 2));
    EXPECT_EQ(w.CurPage, 2);
    for (const Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton}) {
        QTest::mousePress(view, button, {}, list.visualItemRect(list.item(1)).center());
        QTest::mouseRelease(view, button, {}, list.visualItemRect(list.item(1)).center());
        EXPECT_EQ(w.CurPage, 2) << button;
        EXPECT_EQ(list.currentRow(), 2) << button;
    }

    list.setFocus();
    EXPECT_FALSE(list.ItemState(2) & TVeltoListBox::odFocus);
    w.CheckMsgsTyping->setFocus();
    list.setFocus(Qt::TabFocusReason);
    if (list.hasFocus()) {
        EXPECT_TRUE(list.ItemState(2) & TVeltoListBox::odFocus);
    }
}

} // namespace
} // namespace torva::test

namespace torva::test
{
namespace
{

// Every page as it is drawn, written under settings/ of the working folder for review: the
// chosen name is marked in the list, the page fills the rest in the window colour.
TEST_F(SettingsFixture, EveryPageIsDrawnBesideItsMarkedName)
{
    TfrmSettings &w = Open();
    VeltoWork.SessionReady = true;
    w.UpdateSwitchButton();
    VeltoWork.SessionReady = false;
    QDir().mkpath(QStringLiteral("settings"));
    const QRgb marked = ToQRgb(BlendColors(clWindowText, clHighlight, 100)) & 0xFFFFFF;
    for (int32_t page = 0; page <= TfrmSettings::kPageCount; ++page) {
        SCOPED_TRACE(page);
        if (page < TfrmSettings::kPageCount) {
            w.SelectPage(page);
        } else {
            w.SelectPage(TfrmSettings::pgMessages);
            w.BtnMsgsGallery->click();
        }
        const QImage shot = w.grab().toImage();
        shot.save(QStringLiteral("settings/page%1.png").arg(page));
        const QRect entry = w.PageList->visualItemRect(w.PageList->item(w.CurPage));
        EXPECT_EQ(shot.pixel(2, entry.center().y()) & 0xFFFFFF, marked);
        EXPECT_EQ(shot.pixel(w.width() - 3, w.height() - 3) & 0xFFFFFF,
                  ToQRgb(clWindow) & 0xFFFFFF);
    }
}

} // namespace
} // namespace torva::test
