/*
 * Tests the buttons and check boxes from three sides: the state they derive from their flags, the
 * pixels they paint, and their answer to mouse, keys and focus. Painting tests write the flags
 * directly, grab a white host panel and compare single pixels with the skin's colours at 96 and
 * 192 DPI. Input tests show a real active window, send events through QTest and read a log filled
 * by the click handlers. Layout, pulse and focus-cue rules are also called directly with fixed
 * numbers.
 */
#include "control_fixture.h"

#include "controls/focus_cue.h"
#include "controls/mirn_button.h"
#include "controls/mirn_check_box.h"
#include "controls/mirn_panel.h"
#include "controls/skin.h"
#include "controls/ui_auto_edit.h"

#include <QTest>

#include <optional>
#include <vector>

using namespace torva::test;

namespace
{

// Gives the tests their suite name; set-up and tear-down are those of ControlTest.
class MirnButton : public ControlTest
{
};

// The blend of Color at Alpha over white, as 0xRRGGBB.
uint32_t OverWhite(TColor color, int alpha)
{
    // Each channel is mixed with 255 by alpha, and the 127 rounds the division to the nearest
    // value. A channel of 240 at alpha 120 gives (28800 + 34425 + 127) / 255 = 248.
    const QColor c = ToQColor(color);
    const auto mix = [alpha](int v) { return (v * alpha + 255 * (255 - alpha) + 127) / 255; };
    return uint32_t(mix(c.red()) << 16 | mix(c.green()) << 8 | mix(c.blue()));
}

bool Near(uint32_t a, uint32_t b)
{
    // Channels are compared one by one, since a difference of one step in red would be 65536 in
    // the whole number. Up to 2 steps pass, which leaves room for rounding when colours are
    // blended.
    for (int shift : {0, 8, 16})
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 2)
            return false;
    return true;
}

// Puts the button into draw state State without any input.
void EnterState(TMirnButton &button, uint8_t state)
{
    // The flags are written directly, so the button needs neither a visible window nor the real
    // focus. A state without a case, such as the normal one, leaves the button as it was
    // constructed.
    switch (state) {
    case TMirnButton::dsHover:
        button.Hover = true;
        break;
    case TMirnButton::dsDown:
        button.PushState = TMirnButton::psDown;
        break;
    case TMirnButton::dsFocused:
        button.Focused = true;
        break;
    case TMirnButton::dsDisabled:
        button.PushState = TMirnButton::psDisabled;
        break;
    default:
        break;
    }
}

TEST_F(MirnButton, DrawState)
{
    // The rows fix which flag wins: disabled before down, down before hover, hover before focus. A
    // default button takes the focused state 4 when it is active too; with just one of the two
    // flags it stays normal, state 1.
    const struct {
        bool enabled;
        uint8_t push;
        bool hover, focused, isDefault, active;
        uint8_t state;
        uint8_t pushAfter;
    } cases[] = {
        {false, 0, true, true, false, false, 5, 1}, {true, 1, true, false, false, false, 5, 1},
        {true, 2, true, true, false, false, 3, 2},  {true, 0, true, true, false, false, 2, 0},
        {true, 0, false, true, false, false, 4, 0}, {true, 0, false, false, true, true, 4, 0},
        {true, 0, false, false, true, false, 1, 0}, {true, 0, false, false, false, true, 1, 0},
    };
    for (const auto &c : cases) {
        TMirnButton button;
        // Enabling comes before the flags are written, so whatever differs afterwards was changed
        // by GetDrawState itself.
        button.setEnabled(c.enabled);
        button.PushState = c.push;
        button.Pressing = true;
        button.Hover = c.hover;
        button.Focused = c.focused;
        button.Default = c.isDefault;
        button.Active = c.active;
        EXPECT_EQ(button.GetDrawState(), c.state);
        // GetDrawState is more than a getter. On a disabled widget it turns PushState from 0 into
        // 1 and clears Pressing, while a button that is disabled through PushState alone keeps
        // Pressing.
        EXPECT_EQ(button.PushState, c.pushAfter);
        EXPECT_EQ(button.Pressing, c.enabled);
    }
}

// Every kind in every state, checked by the fill beside the content, at 96 and 192 DPI; the
// pictures go to build/review/buttons.png.
TEST_F(MirnButton, BackgroundOfEveryKindAndStateAtEachDpi)
{
    const TMirnSkin &skin = *MirnSkin;
    const TSpecialVK &sp = skin.Special;
    using Fill = std::optional<std::pair<TColor, int>>; // colour and alpha; none: parent shows
    const auto solid = [](TColor c) { return Fill({c, 255}); };
    const auto blend = [](TColor c, int a) { return Fill({c, a}); };
    // An empty optional means that the button paints no background at the probe, so the white of
    // the host is expected there.
    const Fill none;
    // The five fills stand in the order of draw states 1 to 5: normal, hover, down, focused,
    // disabled. Kinds 2 and 4 appear twice because selection replaces the fills of all five states
    // with a single colour.
    const struct {
        uint8_t kind;
        bool selected;
        const TSkinRect *image;
        Fill fills[5];
    } kinds[] = {
        {0,
         false,
         &skin.BtnSearchImage,
         {none, solid(skin.ButtonHover), solid(skin.ButtonDown), none, none}},
        {1,
         false,
         &skin.BtnCloseImage,
         {none, solid(skin.ButtonHover), solid(skin.ButtonDown), none, none}},
        {2,
         false,
         nullptr,
         {solid(skin.Button2Normal), solid(skin.Button2Hover), solid(skin.Button2Down), none,
          none}},
        {2,
         true,
         nullptr,
         {solid(skin.Button2Selected), solid(skin.Button2Selected), solid(skin.Button2Selected),
          solid(skin.Button2Selected), solid(skin.Button2Selected)}},
        {3,
         false,
         &skin.BtnGalBackImage,
         {none, blend(clBtnFace, 120), blend(clBtnFace, 220), none, none}},
        {4,
         false,
         nullptr,
         {solid(skin.Button4Normal), solid(skin.Button4Hover), solid(skin.Button4Down),
          solid(skin.Button4Normal), blend(skin.Button4Normal, 140)}},
        {4,
         true,
         nullptr,
         {solid(skin.Button4Down), solid(skin.Button4Down), solid(skin.Button4Down),
          solid(skin.Button4Down), solid(skin.Button4Down)}},
        {5,
         false,
         &skin.BtnInfoImage,
         {none, solid(skin.Button5Hover), solid(skin.Button5Down), none, none}},
        {6,
         false,
         &skin.SearchClear,
         {none, solid(skin.Button6Hover), solid(skin.Button6Down), none, none}},
        {7,
         false,
         nullptr,
         {solid(sp.Button7Normal), solid(sp.Button7Hot), solid(sp.Button7Pressed),
          solid(sp.Button7Normal), blend(sp.Button7Normal, 140)}},
        {8,
         false,
         nullptr,
         {none, solid(sp.Button8Background), solid(sp.Button8Background), none, none}},
        {9,
         false,
         nullptr,
         {solid(sp.Button7Normal), solid(sp.Button7Normal), solid(sp.Button7Normal),
          solid(sp.Button7Normal), blend(sp.Button7Normal, 140)}},
        {10, false, nullptr, {none, none, none, none, none}},
    };
    // One sheet gathers both densities, with a row for each kind and a picture for each state, and
    // is saved after the loops.
    ContactSheet sheet;
    for (const int ppi : {96, 192}) {
        // Has to be in force before any size is computed, because ScaleValue turns 96-DPI measures
        // into those of the current density: a width of 88 becomes 176 at 192 DPI.
        ScopedDpi dpi(ppi);
        for (const auto &k : kinds) {
            sheet.AddRow(
                QString("%1 DPI kind %2%3").arg(ppi).arg(k.kind).arg(k.selected ? " sel" : ""));
            for (uint8_t state = 1; state <= 5; ++state) {
                TMirnPanel host;
                host.SetColor(clWhite);
                host.resize(TMirnControl::ScaleValue(96), TMirnControl::ScaleValue(34));
                // The host is the parent and deletes the button at the end of each pass.
                auto *button = new TMirnButton(&host);
                button->setGeometry(TMirnControl::ScaleValue(4), TMirnControl::ScaleValue(4),
                                    TMirnControl::ScaleValue(88), TMirnControl::ScaleValue(26));
                button->SetKind(k.kind);
                QFont font = button->GetFont();
                // From kind 7 on the button keeps the font it has after SetKind; the others get 12
                // pixels at 96 DPI.
                if (k.kind < 7)
                    font.setPixelSize(TMirnControl::ScaleValue(12));
                button->SetFont(font);
                // Kind 3 shows its picture and a caption together. Other kinds with a picture get
                // no caption.
                button->SetCaption(k.image != nullptr && k.kind != 3 ? "" : "Send");
                button->SetImage(k.image);
                button->SetSelected(k.selected, false);
                EnterState(*button, state);
                const QImage image = host.grab().toImage();
                // One pixel in from the left edge at half height lies inside the fill, yet clear
                // of the centred content and of the softened corners. The button's geometry is in
                // host coordinates, as is the grabbed picture.
                const QPoint probe = button->geometry().topLeft() + QPoint(1, button->height() / 2);
                const Fill &fill = k.fills[state - 1];
                // Translucent fills are mixed over white because that is what the host paints
                // behind the button.
                const uint32_t expected = fill ? OverWhite(fill->first, fill->second) : 0xFFFFFFu;
                EXPECT_TRUE(Near(RgbAt(image, probe.x(), probe.y()), expected))
                    << ppi << " kind " << int(k.kind) << (k.selected ? " selected" : "")
                    << " state " << int(state) << ": " << std::hex
                    << RgbAt(image, probe.x(), probe.y()) << " not " << expected;
                if ((k.kind == 7 || k.kind == 9) && state == 1) {
                    // Corners are softened toward white.
                    const QPoint corner = button->geometry().topLeft();
                    // A square corner would have exactly the fill colour, so any difference shows
                    // that it was softened.
                    EXPECT_NE(RgbAt(image, corner.x(), corner.y()), expected) << int(k.kind);
                }
                sheet.Add(image, QString::number(state));
            }
        }
        sheet.AddRow(QString("%1 DPI check box").arg(ppi));
        // Each row differs from the normal box by what its name says, except that the focused and
        // disabled boxes are checked as well.
        const struct {
            const char *name;
            bool checked, hover, pressing, focused, enabled;
        } boxes[] = {
            {"normal", false, false, false, false, true},
            {"hover", false, true, false, false, true},
            {"pressed", false, false, true, false, true},
            {"checked", true, false, false, false, true},
            {"focused", true, false, false, true, true},
            {"disabled", true, false, false, false, false},
        };
        for (const auto &b : boxes) {
            TMirnPanel host;
            host.SetColor(clWhite);
            host.resize(TMirnControl::ScaleValue(150), TMirnControl::ScaleValue(30));
            auto *box = new TMirnCheckBox(&host);
            box->setGeometry(TMirnControl::ScaleValue(4), TMirnControl::ScaleValue(4),
                             TMirnControl::ScaleValue(140), TMirnControl::ScaleValue(22));
            box->SetCaption("Don't ask again");
            box->SetChecked(b.checked);
            box->Hover = b.hover;
            box->Pressing = b.pressing;
            box->Focused = b.focused;
            box->setEnabled(b.enabled);
            const QImage image = host.grab().toImage();
            // BoxRect is relative to the check box, while the picture is of the whole host, so the
            // rectangle has to be moved by the box's position.
            const QRect square = box->BoxRect().translated(box->pos());
            TColor colour = skin.CheckNormal;
            // The order of the tests is the rank of the states: disabled, then pressed, then
            // hover. Being checked or focused does not change the colour.
            if (!b.enabled)
                colour = skin.CheckDisabled;
            else if (b.pressing)
                colour = skin.CheckPressed;
            else if (b.hover)
                colour = skin.CheckHot;
            EXPECT_EQ(square.size(),
                      QSize(TMirnControl::ScaleValue(20), TMirnControl::ScaleValue(20)));
            // The left edge at half height is part of the frame and away from the corners.
            EXPECT_EQ(RgbAt(image, square.left(), square.center().y()), RgbOf(colour)) << b.name;
            // A point just within the frame, 3 pixels in at 96 DPI and 5 at 192. A checked box is
            // filled there with its frame colour; an unchecked one shows white.
            const int inside = TMirnControl::ScaleValue(2) + 1;
            EXPECT_EQ(RgbAt(image, square.left() + inside, square.top() + inside),
                      b.checked ? RgbOf(colour) : 0xFFFFFFu)
                << b.name;
            EXPECT_EQ(box->FocusRect().isEmpty(), !b.focused) << b.name;
            sheet.Add(image, b.name);
        }
    }
    // Save reports failure through an empty string.
    EXPECT_FALSE(sheet.Save("buttons.png").isEmpty());
}

// Content is centred, and the margin of 6 is a lower limit for its left edge. With a caption of 90
// the content is 16 + 4 + 90 = 110 wide and would start at 50 - 55 = -5, so it starts at 6.
TEST_F(MirnButton, ContentLayout)
{
    // Picture 16 and caption 40 on a button 100 wide: W = 60, the picture at 50 - 30 = 20, the
    // caption at 40, the picture one pixel below the centre.
    const TButtonContentRects both = LayoutButtonContent(QRect(0, 0, 100, 26), {16, 16}, 40);
    // The gap between picture and caption is 4, since 16 + 4 + 40 = 60. The top is (26 - 16) / 2 +
    // 1 = 6; the picture alone gets no extra pixel and stays at 5.
    EXPECT_EQ(both.Picture, QRect(20, 6, 16, 16));
    EXPECT_EQ(both.TextLeft, 40);
    // Too wide: the picture goes to the left margin.
    EXPECT_EQ(LayoutButtonContent(QRect(0, 0, 100, 26), {16, 16}, 90).Picture.left(), 6);
    // A picture alone is centred.
    EXPECT_EQ(LayoutButtonContent(QRect(0, 0, 100, 26), {16, 16}, 0).Picture, QRect(42, 5, 16, 16));
    // A caption alone is centred, but not closer to the edge than the margin.
    EXPECT_EQ(LayoutButtonContent(QRect(0, 0, 100, 26), {}, 40).TextLeft, 30);
    // Centring would give (100 - 98) / 2 = 1, less than the margin.
    EXPECT_EQ(LayoutButtonContent(QRect(0, 0, 100, 26), {}, 98).TextLeft, 6);
    ScopedDpi dpi(192);
    // The margin doubles with the density although the rectangle passed in is the same, so callers
    // give a rectangle already in device pixels.
    EXPECT_EQ(LayoutButtonContent(QRect(0, 0, 100, 26), {}, 98).TextLeft, 12);
}

TEST_F(MirnButton, PulseCycle)
{
    TMirnButton button;
    // A tick without a picture must leave the alpha at its full 255.
    button.PulseTick();
    EXPECT_EQ(button.PulseAlpha, 255) << "no picture, no pulse";
    button.SetImage(&MirnSkin->BtnMainImage2);

    std::vector<int> expected;
    // Sixteen steps down from 240 to 15, then sixteen up from 30 to 255. The low end is shown
    // once.
    for (int a = 240; a >= 15; a -= 15)
        expected.push_back(a);
    for (int a = 30; a <= 255; a += 15)
        expected.push_back(a);
    // The turn at the top takes a tick of its own, so 255 is seen twice. That makes 16 + 16 + 1 =
    // 33 ticks, after which 240 begins the next round.
    expected.push_back(255);
    ASSERT_EQ(expected.size(), 33u);
    expected.push_back(240);
    std::vector<int> seen;
    for (size_t i = 0; i < expected.size(); ++i) {
        button.PulseTick();
        seen.push_back(button.PulseAlpha);
    }
    EXPECT_EQ(seen, expected);
}

TEST_F(MirnButton, PulseTimer)
{
    TMirnButton bare;
    // Pulsing cannot be switched on while there is no picture to pulse.
    bare.SetPulsing(true);
    EXPECT_FALSE(bare.Pulsing);

    TMirnButton button;
    button.SetImage(&MirnSkin->BtnMainImage2);
    button.SetPulsing(true);
    // The repeated call must not speed up the pulse. A second timer would take the alpha down
    // twice as fast, towards the lower bound checked below.
    button.SetPulsing(true);
    EXPECT_TRUE(button.Pulsing);
    QTest::qWait(120);
    // At least one tick and at most five have to fall into the wait, so the alpha lies between 180
    // and 254. The range allows for timers that fire late.
    EXPECT_LT(button.PulseAlpha, 255);
    EXPECT_GE(button.PulseAlpha, 255 - 15 * 5);
    button.SetPulsing(false);
    // Read after the stop, so the later comparison sees just what a leftover tick would change.
    const uint8_t stopped = button.PulseAlpha;
    QTest::qWait(80);
    EXPECT_EQ(button.PulseAlpha, stopped);
}

// A panel with an edit and two buttons that log their clicks by name. The controls are children of
// the panel and are deleted with it, so the pointers hold as long as this object does. The
// handlers capture its address, so it must stay where it was built. The edit is created before the
// buttons, which puts it ahead of them in the tab order.
struct ButtonWindow {
    ButtonWindow()
    {
        window.resize(300, 100);
        edit = new TUIAutoEdit(&window);
        edit->setGeometry(5, 5, 100, 20);
        ok = new TMirnButton(&window);
        ok->setGeometry(5, 40, 80, 25);
        other = new TMirnButton(&window);
        other->setGeometry(100, 40, 80, 25);
        // Kind 0 can take the focus, which the key tests need; kind 6, for one, cannot.
        ok->SetKind(0);
        other->SetKind(0);
        ok->OnClick = [this](QObject *) { clicks.push_back("ok"); };
        other->OnClick = [this](QObject *) { clicks.push_back("other"); };
    }
    TMirnPanel window;
    TUIAutoEdit *edit;
    TMirnButton *ok;
    TMirnButton *other;
    std::vector<std::string> clicks;
};

TEST_F(MirnButton, ClickOnReleaseInside)
{
    ButtonWindow w;
    ASSERT_TRUE(ShowActive(&w.window));
    TMirnButton &b = *w.ok;
    // The button is 80 × 25. Its right bound is exclusive and its lower bound inclusive, so x = 80
    // misses while y = 25 still hits.
    const struct {
        QPoint release;
        bool click;
    } cases[] = {
        {{40, 12}, true},  {{80, 12}, false}, // X = ClientWidth
        {{40, 25}, true},                     // Y = ClientHeight still counts
        {{40, 26}, false}, {{-1, 12}, false},
    };
    for (const auto &c : cases) {
        w.clicks.clear();
        QTest::mousePress(&b, Qt::LeftButton, {}, {10, 10});
        EXPECT_EQ(b.PushState, TMirnButton::psDown);
        QTest::mouseMove(&b, c.release);
        // While the mouse button is held, the push state follows the pointer by the same bounds
        // that decide the click. Dragging out lets the button up before the release.
        EXPECT_EQ(b.PushState, c.click ? TMirnButton::psDown : TMirnButton::psUp);
        QTest::mouseRelease(&b, Qt::LeftButton, {}, c.release);
        EXPECT_EQ(w.clicks.size(), c.click ? 1u : 0u) << c.release.x() << "," << c.release.y();
        EXPECT_EQ(b.PushState, TMirnButton::psUp);
    }
}

// The second press of a double click arrives as a double-click event instead of a press.
TEST_F(MirnButton, DoubleClickIsTwoClicks)
{
    ButtonWindow w;
    ASSERT_TRUE(ShowActive(&w.window));
    int doubleClicks = 0;
    // The filter counts double-click events and returns false, so the button still receives them.
    // It overrides a virtual function and declares no signals, so it needs no Q_OBJECT.
    struct Counter : QObject {
        int *count;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::MouseButtonDblClick)
                ++*count;
            return false;
        }
    } counter;
    counter.count = &doubleClicks;
    w.ok->installEventFilter(&counter);
    QTest::mouseClick(w.ok, Qt::LeftButton, {}, {10, 10});
    QTest::mouseDClick(w.ok, Qt::LeftButton, {}, {10, 10});
    // The double-click event stands for the second press, and this release completes the second
    // click.
    QTest::mouseRelease(w.ok, Qt::LeftButton, {}, {10, 10});
    // Proves that a real double-click event arrived; two ordinary clicks would pass the check
    // below as well.
    EXPECT_EQ(doubleClicks, 1);
    EXPECT_EQ(w.clicks.size(), 2u);
}

TEST_F(MirnButton, KeysAndTheDefaultButton)
{
    ButtonWindow w;
    ASSERT_TRUE(ShowActive(&w.window));
    w.ok->SetDefault(true);

    // Space pushes on press and clicks on release; Enter clicks the focused button.
    w.other->setFocus(Qt::TabFocusReason);
    QTest::keyPress(w.other, Qt::Key_Space);
    // The log is checked between press and release, since a click fired on the press would give
    // the same final list.
    EXPECT_EQ(w.other->PushState, TMirnButton::psDown);
    EXPECT_TRUE(w.clicks.empty());
    QTest::keyRelease(w.other, Qt::Key_Space);
    QTest::keyClick(w.other, Qt::Key_Return);
    EXPECT_EQ(w.clicks, (std::vector<std::string>{"other", "other"}));
    // While another button has the focus, the default one is not active.
    EXPECT_FALSE(w.ok->Active);

    // Enter in the edit reaches the default button, but not with Control or Shift held. A focused
    // button takes Enter for itself, and the default button clicks once when it has the focus
    // itself.
    const struct {
        QWidget *focus;
        Qt::KeyboardModifiers modifiers;
        std::vector<std::string> clicks;
    } cases[] = {
        {w.edit, Qt::NoModifier, {"ok"}}, {w.edit, Qt::ControlModifier, {}},
        {w.edit, Qt::ShiftModifier, {}},  {w.other, Qt::NoModifier, {"other"}},
        {w.ok, Qt::NoModifier, {"ok"}},
    };
    for (const auto &c : cases) {
        c.focus->setFocus(Qt::TabFocusReason);
        // The key would test nothing if the focus had not moved, so the test stops here in that
        // case.
        ASSERT_EQ(QApplication::focusWidget(), c.focus);
        w.clicks.clear();
        QTest::keyClick(c.focus, Qt::Key_Return, c.modifiers);
        EXPECT_EQ(w.clicks, c.clicks);
    }
    // Focus on a control of another kind makes every default button active again.
    w.edit->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(w.ok->Active);
    // Becoming active is for default buttons; this one was not made default.
    EXPECT_FALSE(w.other->Active);
}

TEST_F(MirnButton, FocusCueByReason)
{
    // Two separate top-level widgets and a child of the first. Asked about a, inA counts as the
    // same window and b as another one.
    QWidget a;
    QWidget b;
    QWidget inA(&a);
    // Tab, Backtab and a shortcut show the cue whatever had the focus before, while mouse, window
    // activation and popup hide it. For OtherFocusReason the previous widget decides: SameWindow
    // wants it in the same window, AnyWindow accepts one from elsewhere, and without a previous
    // widget the cue stays hidden.
    const struct {
        Qt::FocusReason reason;
        const QWidget *previous;
        TFocusCueSource source;
        bool shown;
    } cases[] = {
        {Qt::TabFocusReason, nullptr, TFocusCueSource::SameWindow, true},
        {Qt::BacktabFocusReason, &b, TFocusCueSource::SameWindow, true},
        {Qt::ShortcutFocusReason, nullptr, TFocusCueSource::SameWindow, true},
        {Qt::MouseFocusReason, &inA, TFocusCueSource::SameWindow, false},
        {Qt::ActiveWindowFocusReason, &inA, TFocusCueSource::AnyWindow, false},
        {Qt::PopupFocusReason, &inA, TFocusCueSource::SameWindow, false},
        {Qt::OtherFocusReason, &inA, TFocusCueSource::SameWindow, true},
        {Qt::OtherFocusReason, &b, TFocusCueSource::SameWindow, false},
        {Qt::OtherFocusReason, &b, TFocusCueSource::AnyWindow, true},
        {Qt::OtherFocusReason, nullptr, TFocusCueSource::AnyWindow, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FocusCueShown(c.reason, c.previous, &a, c.source), c.shown)
            << int(c.reason) << " " << (c.previous == &b);

    // Through the real focus: Tab shows the rectangle, a click hides it.
    ButtonWindow w;
    ASSERT_TRUE(ShowActive(&w.window));
    w.edit->setFocus(Qt::OtherFocusReason);
    // Tab goes from the edit to the first button because it was created next.
    QTest::keyClick(w.edit, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), w.ok);
    EXPECT_TRUE(w.ok->ShowFocusCue);
    // Grabbing paints the button at once, so the rectangle is read after a paint with the new cue,
    // here and after the click below.
    w.ok->grab();
    EXPECT_FALSE(w.ok->FocusRect().isEmpty());
    // From a control of the same window by code: shown.
    w.other->setFocus(Qt::OtherFocusReason);
    EXPECT_TRUE(w.other->ShowFocusCue);
    QTest::mouseClick(w.ok, Qt::LeftButton, {}, {10, 10});
    EXPECT_EQ(QApplication::focusWidget(), w.ok);
    EXPECT_FALSE(w.ok->ShowFocusCue);
    w.ok->grab();
    EXPECT_TRUE(w.ok->FocusRect().isEmpty());
}

TEST_F(MirnButton, KindsThatTakeNoFocus)
{
    ButtonWindow w;
    ASSERT_TRUE(ShowActive(&w.window));
    w.other->SetKind(6);
    w.edit->setFocus(Qt::TabFocusReason);
    // The click has to be reported even though the button leaves the focus in the edit.
    QTest::mouseClick(w.other, Qt::LeftButton, {}, {10, 10});
    EXPECT_EQ(w.clicks, std::vector<std::string>{"other"});
    EXPECT_EQ(QApplication::focusWidget(), w.edit);
    EXPECT_EQ(w.other->focusPolicy(), Qt::NoFocus);
}

TEST_F(MirnButton, CheckBoxTogglesByClickSpaceAndAccelerator)
{
    TMirnPanel window;
    window.resize(200, 60);
    auto *box = new TMirnCheckBox(&window);
    box->setGeometry(5, 5, 150, 20);
    // The ampersand makes Alt+R the accelerator used below.
    box->SetCaption("&Remember");
    int clicks = 0;
    box->OnClick = [&](QObject *) { ++clicks; };
    ASSERT_TRUE(ShowActive(&window));

    box->SetChecked(true);
    // Setting the state by code does not count as a click. The later figures are running totals
    // over the whole test.
    EXPECT_EQ(clicks, 0);
    QTest::mouseClick(box, Qt::LeftButton, {}, {5, 10});
    EXPECT_FALSE(box->Checked);
    EXPECT_EQ(clicks, 1);
    QTest::keyPress(box, Qt::Key_Space);
    // Space presses on key down and toggles on release, as on the buttons.
    EXPECT_TRUE(box->Pressing);
    QTest::keyRelease(box, Qt::Key_Space);
    EXPECT_TRUE(box->Checked);
    EXPECT_EQ(clicks, 2);
    QTest::keyClick(box, Qt::Key_Return);
    // Enter leaves a check box alone, unlike a button, so both the count and the check mark stay.
    EXPECT_EQ(clicks, 2);
    // The key goes to the window and not to the box, so it works through the accelerator and not
    // through the box's own key handling.
    QTest::keyClick(&window, Qt::Key_R, Qt::AltModifier);
    EXPECT_FALSE(box->Checked);
    EXPECT_EQ(clicks, 3);
    box->setEnabled(false);
    QTest::mouseClick(box, Qt::LeftButton, {}, {5, 10});
    EXPECT_EQ(clicks, 3);
}

} // namespace
