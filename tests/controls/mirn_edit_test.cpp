/*
 * Tests two edits: a plain one with accessibility and a digits-only mode, and a framed box that
 * wraps an inner edit and a clear button. In the search look the box shows a flat picture while it
 * is idle and empty, and brings up its inner edit on focus or click; the other two looks keep the
 * edit shown. EditWindow gives the focus somewhere else to go and counts change events. The
 * remaining tests measure margins, fonts and frame colours at several densities.
 */
#include "control_fixture.h"

#include "controls/event_hook.h"
#include "controls/mirn_button.h"
#include "controls/mirn_edit.h"
#include "controls/mirn_panel.h"
#include "controls/skin.h"
#include "controls/ui_auto_edit.h"
#include "platform/dpi_scale.h"

#include "support/event_loop.h"

#include <QAccessible>
#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontInfo>
#include <QMenu>
#include <QTest>

using namespace torva::test;

namespace
{

// An empty fixture here, like the one below, so that each control's tests run under a suite of its
// own.
class UIAutoEdit : public ControlTest
{
};

class MirnEdit : public ControlTest
{
};

TEST_F(UIAutoEdit, AccessibleValueReadAndSet)
{
    TUIAutoEdit edit;
    edit.setObjectName("EditHost");
    edit.setText("proxy.example");
    // The interface belongs to Qt's accessibility cache and must not be deleted here.
    QAccessibleInterface *access = QAccessible::queryAccessibleInterface(&edit);
    ASSERT_NE(access, nullptr);
    EXPECT_EQ(access->role(), QAccessible::EditableText);
    // With no accessible name set, the object name is reported.
    EXPECT_EQ(access->text(QAccessible::Name), "EditHost");
    EXPECT_EQ(access->text(QAccessible::Value), "proxy.example");
    // Writing the value through the interface changes the edit itself. An empty string has to
    // clear it too and not be taken for no value.
    access->setText(QAccessible::Value, "other.host");
    EXPECT_EQ(edit.text(), "other.host");
    access->setText(QAccessible::Value, "");
    EXPECT_EQ(edit.text(), "");
    EXPECT_EQ(access->text(QAccessible::Value), "");
}

TEST_F(UIAutoEdit, NumbersOnlyTakesDigitsUpToTheMaximum)
{
    // The limit of 5 counts the characters that were accepted: in 12a34567 the letter is dropped
    // and the digits stop at 12345. The result stays text, so leading zeros survive.
    const struct {
        const char *typed;
        const char *text;
    } cases[] = {
        {"8080", "8080"}, {"12a34567", "12345"}, {"port", ""},
        {"9 8-7", "987"}, {"000000", "00000"},
    };
    for (const auto &c : cases) {
        TUIAutoEdit edit;
        edit.SetNumbersOnly(true);
        edit.setMaxLength(5);
        // Characters are typed one at a time, so a refused one does not take its neighbours with
        // it, as the spaces and the dash in 9 8-7 show.
        QTest::keyClicks(&edit, c.typed);
        EXPECT_EQ(edit.text(), c.text) << c.typed;
    }
}

TEST_F(UIAutoEdit, InputScopeFollowsNumbersOnly)
{
    TUIAutoEdit edit;
    EXPECT_EQ(edit.InputScope(), kInputScopeDefault);
    edit.SetNumbersOnly(true);
    EXPECT_EQ(edit.InputScope(), kInputScopeNumber);
    // Hiding and showing the edit again must not bring back the default scope.
    edit.show();
    edit.hide();
    edit.show();
    EXPECT_EQ(edit.InputScope(), kInputScopeNumber);
    EXPECT_TRUE(edit.inputMethodHints().testFlag(Qt::ImhDigitsOnly));
    edit.SetNumbersOnly(false);
    EXPECT_EQ(edit.InputScope(), kInputScopeDefault);
    // Switching the mode off has to let letters in again, besides resetting the scope.
    QTest::keyClicks(&edit, "ab1");
    EXPECT_EQ(edit.text(), "ab1");
}

// A window with a search box and another control to take the focus.
struct EditWindow {
    // Builds the box in the given look. Both controls are children of the window and are deleted
    // with it; the handler captures this object, so it must not be moved.
    explicit EditWindow(uint8_t look)
    {
        window.resize(300, 100);
        window.SetColor(clWhite);
        box = new TMirnEdit(&window);
        box->setGeometry(10, 10, 200, 26);
        box->SetEditStyle(look);
        box->SetPlaceholder("Search");
        // The sender must be the outer box, so that a listener does not get to see the inner edit.
        // The count covers typing and text set by code alike.
        box->OnChange = [this](QObject *sender) {
            EXPECT_EQ(sender, box);
            ++changes;
        };
        other = new TUIAutoEdit(&window);
        other->setGeometry(10, 60, 100, 20);
    }
    // isVisibleTo asks whether the child would be seen if the box were shown, so the answer is
    // right even before the window is on screen.
    bool InnerShown() const { return box->InnerEdit()->isVisibleTo(box); }
    bool ClearShown() const { return box->ClearButton()->isVisibleTo(box); }

    TMirnPanel window;
    TMirnEdit *box;
    TUIAutoEdit *other;
    int changes = 0;
};

TEST_F(MirnEdit, SearchBoxStates)
{
    EditWindow w(kEditLookSearch);
    TMirnEditEx *inner = w.box->InnerEdit();
    EXPECT_FALSE(w.InnerShown());
    EXPECT_FALSE(w.ClearShown());
    EXPECT_EQ(inner->accessibleName(), "");
    // The window gives its first control the focus when it becomes active.
    ASSERT_TRUE(ShowActive(&w.window));
    EXPECT_TRUE(w.InnerShown());
    // Showing the window opened the edit, so the focus is moved away to start the steps from the
    // flat look.
    w.other->setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(w.InnerShown());

    const auto click = [&] { QTest::mouseClick(w.box, Qt::LeftButton, {}, {100, 13}); };
    // The steps build on one another: each starts from the state the last one left, and changes is
    // a running total. Text set to empty is treated in two ways. While the edit has the focus it
    // stays open; without the focus the box folds at once. Leaving a filled box keeps the edit
    // open, but text set into a flat box does not open it.
    const struct {
        const char *step;
        std::function<void()> act;
        bool inner, clear;
        int changes;
        bool typedIn;
    } steps[] = {
        {"focus", [&] { w.box->setFocus(Qt::TabFocusReason); }, true, false, 0, true},
        {"type", [&] { QTest::keyClick(inner, Qt::Key_A); }, true, true, 1, true},
        {"erase", [&] { QTest::keyClick(inner, Qt::Key_Backspace); }, true, false, 2, true},
        {"leave empty", [&] { w.other->setFocus(Qt::TabFocusReason); }, false, false, 2, false},
        // Text set by code leaves the flat look as it is; the clear button comes with the text.
        {"text by code", [&] { w.box->SetText("kept"); }, false, true, 3, false},
        {"click", click, true, true, 3, true},
        // Emptied by code while it is typed in, the box keeps its edit and the keys go on there.
        {"empty by code, typed in", [&] { w.box->SetText(""); }, true, false, 4, true},
        {"leave emptied", [&] { w.other->setFocus(Qt::TabFocusReason); }, false, false, 4, false},
        {"text again", [&] { w.box->SetText("kept"); }, false, true, 5, false},
        {"click again", click, true, true, 5, true},
        {"leave filled", [&] { w.other->setFocus(Qt::TabFocusReason); }, true, true, 5, false},
        {"empty by code", [&] { w.box->SetText(""); }, false, false, 6, false},
    };
    for (const auto &s : steps) {
        s.act();
        EXPECT_EQ(w.InnerShown(), s.inner) << s.step;
        EXPECT_EQ(w.ClearShown(), s.clear) << s.step;
        EXPECT_EQ(w.changes, s.changes) << s.step;
        // Checks the inner edit and not the box, because that is where keys must arrive after a
        // focus or click on the box.
        EXPECT_EQ(inner->hasFocus(), s.typedIn) << s.step;
    }
}

TEST_F(MirnEdit, ClearButtonIsSquareAndClearsOnce)
{
    EditWindow w(kEditLookSearch);
    ASSERT_TRUE(ShowActive(&w.window));
    w.box->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(w.box->InnerEdit(), "abc");
    TMirnButton *clear = w.box->ClearButton();
    ASSERT_TRUE(w.ClearShown());
    // The clear button takes its width from the height of the inner edit and ends one pixel short
    // of the box's right edge.
    EXPECT_EQ(clear->width(), w.box->InnerEdit()->height());
    EXPECT_EQ(clear->x() + clear->width(), w.box->width() - 1);
    // The focus goes elsewhere first, so that finding it in the inner edit afterwards is the work
    // of the click. The count is reset because typing abc raised changes of its own.
    w.other->setFocus(Qt::TabFocusReason);
    w.changes = 0;
    QTest::mouseClick(clear, Qt::LeftButton, {}, {3, 3});
    EXPECT_EQ(w.box->Text(), "");
    // Clearing removes three characters but is reported as a single change.
    EXPECT_EQ(w.changes, 1);
    EXPECT_EQ(QApplication::focusWidget(), w.box->InnerEdit());
    EXPECT_FALSE(w.ClearShown());
    EXPECT_TRUE(w.InnerShown());
}

// Another program taking the focus returns the empty search box to its flat look.
TEST_F(MirnEdit, FocusLeavingTheWindow)
{
    EditWindow w(kEditLookSearch);
    ASSERT_TRUE(ShowActive(&w.window));
    w.box->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(w.InnerShown());
    // A second top-level window plays the part of the other program.
    QWidget elsewhere;
    ASSERT_TRUE(ShowActive(&elsewhere));
    QCoreApplication::processEvents();
    EXPECT_FALSE(w.InnerShown());
}

// The empty search box folds back only when its focus goes somewhere else; a popup lends the
// keyboard and gives it back.
TEST_F(MirnEdit, OnlyAFocusThatMovesAwayFoldsTheEmptyBox)
{
    EditWindow w(kEditLookSearch);
    QWidget elsewhere;
    QMenu menu;
    menu.addAction(QStringLiteral("item"));
    // The reason column is the one the inner edit should receive when it loses the focus. Of the
    // five ways, the popup is the one that must not fold the box.
    const struct {
        const char *way;
        std::function<void()> move;
        Qt::FocusReason reason;
        bool folds;
    } cases[] = {
        {"tab to another control", [&] { w.other->setFocus(Qt::TabFocusReason); },
         Qt::TabFocusReason, true},
        {"click on another control", [&] { w.other->setFocus(Qt::MouseFocusReason); },
         Qt::MouseFocusReason, true},
        {"focus cleared", [&] { w.box->InnerEdit()->clearFocus(); }, Qt::OtherFocusReason, true},
        {"another window", [&] { ASSERT_TRUE(ShowActive(&elsewhere)); },
         Qt::ActiveWindowFocusReason, true},
        {"a popup opens", [&] { menu.popup(w.window.mapToGlobal(QPoint(0, 0))); },
         Qt::PopupFocusReason, false},
    };
    Qt::FocusReason seen = Qt::NoFocusReason;
    // Records the reason the inner edit really got, which proves that each case took the path its
    // name says.
    TEventHook hook(w.box->InnerEdit(), [&](QEvent *event) {
        if (event->type() == QEvent::FocusOut)
            seen = static_cast<QFocusEvent *>(event)->reason();
        return false;
    });
    for (const auto &c : cases) {
        SCOPED_TRACE(c.way);
        // Every case starts again from an active window with an open edit, since the last one may
        // have moved the focus or activated the other window.
        ASSERT_TRUE(ShowActive(&w.window));
        w.box->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(w.InnerShown());
        // Cleared after the set-up, so that just the move itself is recorded.
        seen = Qt::NoFocusReason;
        c.move();
        QCoreApplication::processEvents();
        EXPECT_EQ(seen, c.reason);
        EXPECT_EQ(w.InnerShown(), !c.folds);
        // Closes the popup so that it does not keep the keyboard during the next case.
        menu.close();
    }
}

// Paste from the edit's own menu lands in the box the user sees.
TEST_F(MirnEdit, PasteFromTheEditsMenu)
{
    EditWindow w(kEditLookSearch);
    ASSERT_TRUE(ShowActive(&w.window));
    w.box->setFocus(Qt::TabFocusReason);
    TMirnEditEx *inner = w.box->InnerEdit();
    ASSERT_TRUE(w.InnerShown());
    QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
    const QPoint at(5, 5);
    // The event carries the same point twice, in the edit's own coordinates and on the screen.
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, inner->mapToGlobal(at));
    QApplication::sendEvent(inner, &menuEvent);
    QMenu *menu = nullptr;
    // The menu is created by the edit, so the test finds it as the application's active popup. The
    // pointer is set inside the condition and is valid once the wait succeeds.
    ASSERT_TRUE(processEventsUntil([&] {
        menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        return menu != nullptr;
    }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.InnerShown()) << "the menu only borrows the focus";
    QAction *paste = nullptr;
    // Just the beginning is compared, because Qt may append the shortcut to the action's text.
    for (QAction *action : menu->actions())
        if (action->text().startsWith(QStringLiteral("&Paste")))
            paste = action;
    ASSERT_NE(paste, nullptr);
    // Triggering the action from code does not close the menu, so that is done by hand afterwards.
    paste->trigger();
    menu->close();
    QCoreApplication::processEvents();
    EXPECT_EQ(w.box->Text(), QStringLiteral("pasted"));
    EXPECT_TRUE(w.InnerShown());
    EXPECT_TRUE(w.ClearShown());
}

TEST_F(MirnEdit, FixedLooksAlwaysShowTheEditAndTabIntoIt)
{
    for (const uint8_t look : {kEditLookSignIn, kEditLookCode}) {
        EditWindow w(look);
        ASSERT_TRUE(ShowActive(&w.window));
        EXPECT_TRUE(w.InnerShown());
        // In these looks the outer box refuses the focus. Otherwise Tab would stop twice, at the
        // box and at its edit.
        EXPECT_EQ(w.box->focusPolicy(), Qt::NoFocus);
        w.other->setFocus(Qt::TabFocusReason);
        // The other control was created after the box, so Backtab leads back into it.
        QTest::keyClick(w.other, Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(QApplication::focusWidget(), w.box->InnerEdit()) << int(look);
        QTest::keyClicks(w.box->InnerEdit(), "x");
        // Typed text does not bring up the clear button in these looks, and emptying the box does
        // not fold it.
        EXPECT_FALSE(w.ClearShown());
        w.box->SetText("");
        EXPECT_TRUE(w.InnerShown());
        // One change for the typed letter and one for the text emptied by code.
        EXPECT_EQ(w.changes, 2);
    }
}

// The inner edit's margins and font at each DPI: the search look's font is its 96-DPI size
// scaled, as every other text of the window, whatever DPI the toolkit converts points with.
TEST_F(MirnEdit, MarginsAndFontByDpi)
{
    // Measures the search look's font at one density. The result at 96 DPI is the base for the
    // others, so no fixed size is assumed for this look.
    const auto searchFontAt = [](int ppi) {
        ScopedDpi dpi(ppi);
        TMirnEdit box;
        box.SetEditStyle(kEditLookSearch);
        return box.InnerEdit()->font().pixelSize();
    };
    const int searchFont96 = searchFontAt(96);
    // QFont gives -1 as the pixel size of a font set in points, which could not be scaled below.
    ASSERT_GT(searchFont96, 0) << "the search look's font is not given in pixels";
    // In the search look just the top margin grows with the density, from 1 to 4, while the other
    // sides stay at 2. The sign-in margins all scale: 4 and 6 at 96 DPI become 6 and 9 at 144.
    const struct {
        int ppi;
        uint8_t look;
        TMargins margins;
    } cases[] = {
        {96, kEditLookSearch, {2, 1, 2, 2}},  {120, kEditLookSearch, {2, 1, 2, 2}},
        {144, kEditLookSearch, {2, 3, 2, 2}}, {192, kEditLookSearch, {2, 4, 2, 2}},
        {96, kEditLookSignIn, {4, 6, 4, 4}},  {144, kEditLookSignIn, {6, 9, 6, 6}},
        {120, kEditLookCode, {5, 4, 5, 5}},   {144, kEditLookCode, {6, 6, 6, 6}},
    };
    for (const auto &c : cases) {
        ScopedDpi dpi(c.ppi);
        TMirnEdit box;
        box.SetEditStyle(c.look);
        const TMargins &m = box.InnerEdit()->Margins;
        EXPECT_EQ(std::tie(m.Left, m.Top, m.Right, m.Bottom),
                  std::tie(c.margins.Left, c.margins.Top, c.margins.Right, c.margins.Bottom))
            << c.ppi << " look " << int(c.look);
        // The sign-in and code looks have fixed sizes of 13 and 14 pixels at 96 DPI. At 144 DPI
        // the code look has 14 × 144 / 96 = 21.
        const int font96 = c.look == kEditLookSearch   ? searchFont96
                           : c.look == kEditLookSignIn ? 13
                                                       : 14;
        EXPECT_EQ(box.InnerEdit()->font().pixelSize(), MulDivRound(font96, c.ppi, 96))
            << c.ppi << " look " << int(c.look);
        // Set twice, as a new skin sets it again, the look keeps its font.
        box.SetEditStyle(c.look);
        // A style that scaled the font it finds, and not its 96-DPI size, would take 21 to more
        // than 31 on the second call.
        EXPECT_EQ(box.InnerEdit()->font().pixelSize(), MulDivRound(font96, c.ppi, 96));
    }
}

// The three looks idle and in use at 96 and 192 DPI, into build/review/edits.png.
TEST_F(MirnEdit, LooksAtEachDpi)
{
    const TMirnSkin &skin = *MirnSkin;
    ContactSheet sheet;
    for (const int ppi : {96, 192}) {
        ScopedDpi dpi(ppi);
        for (const uint8_t look : {kEditLookSearch, kEditLookSignIn, kEditLookCode}) {
            sheet.AddRow(QString("%1 DPI look %2").arg(ppi).arg(look));
            for (const bool filled : {false, true}) {
                TMirnPanel host;
                host.SetColor(clWhite);
                host.resize(TMirnControl::ScaleValue(220), TMirnControl::ScaleValue(40));
                auto *box = new TMirnEdit(&host);
                box->setGeometry(TMirnControl::ScaleValue(10), TMirnControl::ScaleValue(7),
                                 TMirnControl::ScaleValue(200), TMirnControl::ScaleValue(26));
                QFont font = box->GetFont();
                font.setPixelSize(TMirnControl::ScaleValue(13));
                box->SetFont(font);
                box->SetEditStyle(look);
                box->SetPlaceholder("Search");
                if (filled) {
                    box->SetText("Filled text");
                    // Text set by code leaves the search look flat, so the edit has to be opened
                    // explicitly to get the look in use.
                    box->ShowEditor();
                }
                host.show();
                const QImage image = host.grab().toImage();
                // The leftmost column at half height lies on the frame, away from the corners.
                const QPoint edge = box->pos() + QPoint(0, box->height() / 2);
                // Three pixels in from the right and two scaled pixels down, this point lies
                // within the frame, near the upper right corner and clear of the text at the left.
                const QPoint inside =
                    box->pos() + QPoint(box->width() - 3, 2 * TMirnControl::ScaleValue(1));
                switch (look) {
                case kEditLookSignIn:
                    EXPECT_EQ(RgbAt(image, edge.x(), edge.y()), RgbOf(skin.Special.EditFrame1));
                    EXPECT_EQ(RgbAt(image, inside.x(), inside.y()), RgbOf(skin.Special.EditFill1));
                    break;
                case kEditLookCode:
                    EXPECT_EQ(RgbAt(image, edge.x(), edge.y()), RgbOf(skin.Special.EditFrame2));
                    // The corner is softened toward the page.
                    EXPECT_NE(RgbAt(image, box->x(), box->y()), RgbOf(skin.Special.EditFrame2));
                    break;
                default:
                    // An idle search box has no frame of its own colour: its edge shows the idle
                    // fill. The frame colour appears once the edit is open.
                    EXPECT_EQ(RgbAt(image, edge.x(), edge.y()),
                              RgbOf(filled ? skin.SearchFrame : skin.SearchIdleFill))
                        << ppi << " " << filled;
                    break;
                }
                sheet.Add(image, filled ? "in use" : "idle");
            }
        }
    }
    // An empty result means that the sheet was not saved.
    EXPECT_FALSE(sheet.Save("edits.png").isEmpty());
}

} // namespace
