/*
 * Draws a skinned push button and turns mouse, keyboard and accelerator input into Click. Kind and
 * the draw state pick a background from a table, and the picture and caption are laid out over it.
 * Input handlers change PushState, Pressing, Hover, Focused and Active and ask for a repaint;
 * GetDrawState folds them into one state at paint time. Paint runs PaintButton before
 * PaintContent, which relies on the LastState and PushState settled by then. A button inside a
 * window also filters that window's key events, so Enter can reach it without the focus.
 */
#include "controls/mirn_button.h"

#include "controls/mirn_form.h"
#include "controls/paint_helpers.h"
#include "controls/skin.h"
#include "platform/bitmap.h"
#include "platform/key_codes.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>

namespace
{

constexpr int kPulseTimerId = 1;
constexpr uint32_t kPulseInterval = 35;

// A fill of Color over Rect at constant alpha Alpha, through a picture of the rect's size.
void BlendFill(Canvas &canvas, const QRect &rect, TColor color, uint8_t alpha)
{
    // The picture has the rect's own size, so the blend copies it one to one; an empty one leaves
    // the canvas as it is.
    Bitmap fill(rect.width(), rect.height(), pf32bit);
    if (fill.empty())
        return;
    fill.image().fill(ToQColor(color));
    AlphaBlendRect(canvas, rect, fill, QRect(0, 0, rect.width(), rect.height()), alpha,
                   kBlendConstAlpha);
}

// What the background table gives for a kind and state: a colour, maybe blended, or nothing.
struct TButtonFill {
    // Color and Alpha count only while Fill is true; a default value, the {} returned below,
    // paints no background.
    bool Fill = false;
    TColor Color = 0;
    uint8_t Alpha = 255;
};

TButtonFill Solid(TColor color)
{
    return {true, color, 255};
}

TButtonFill Blend(TColor color, uint8_t alpha)
{
    return {true, color, alpha};
}

// The focused state has no case of its own: kinds 4, 7 and 9 draw it in their normal colour, the
// others return no fill for it, except a selected kind 2.
TButtonFill BackgroundFill(const TMirnSkin &skin, uint8_t kind, bool selected, uint8_t state)
{
    const TSpecialVK &special = skin.Special;
    switch (kind) {
    case 0:
    case 1:
        if (state == TMirnButton::dsHover)
            return Solid(skin.ButtonHover);
        if (state == TMirnButton::dsDown)
            return Solid(skin.ButtonDown);
        return {};
    case 2:
        // Selection is tested before the state, so a selected button keeps this colour when
        // hovered, pressed or disabled.
        if (selected)
            return Solid(skin.Button2Selected);
        if (state == TMirnButton::dsNormal)
            return Solid(skin.Button2Normal);
        if (state == TMirnButton::dsHover)
            return Solid(skin.Button2Hover);
        if (state == TMirnButton::dsDown)
            return Solid(skin.Button2Down);
        return {};
    case 3:
        // Alpha is out of 255: at 120 a little over half of what lies beneath shows through, at
        // 220 about a seventh.
        if (state == TMirnButton::dsHover)
            return Blend(clBtnFace, 120);
        if (state == TMirnButton::dsDown)
            return Blend(clBtnFace, 220);
        return {};
    case 4:
        if (selected)
            return Solid(skin.Button4Down);
        switch (state) {
        case TMirnButton::dsHover:
            return Solid(skin.Button4Hover);
        case TMirnButton::dsDown:
            return Solid(skin.Button4Down);
        case TMirnButton::dsDisabled:
            return Blend(skin.Button4Normal, 140);
        default:
            return Solid(skin.Button4Normal);
        }
    case 5:
        if (state == TMirnButton::dsHover)
            return Solid(skin.Button5Hover);
        if (state == TMirnButton::dsDown)
            return Solid(skin.Button5Down);
        return {};
    case 6:
        if (state == TMirnButton::dsHover)
            return Solid(skin.Button6Hover);
        if (state == TMirnButton::dsDown)
            return Solid(skin.Button6Down);
        return {};
    case 7:
        switch (state) {
        case TMirnButton::dsHover:
            return Solid(special.Button7Hot);
        case TMirnButton::dsDown:
            return Solid(special.Button7Pressed);
        case TMirnButton::dsDisabled:
            return Blend(special.Button7Normal, 140);
        default:
            return Solid(special.Button7Normal);
        }
    case 8:
        if (state == TMirnButton::dsHover || state == TMirnButton::dsDown)
            return Solid(special.Button8Background);
        return {};
    case 9:
        if (state == TMirnButton::dsDisabled)
            return Blend(special.Button7Normal, 140);
        return Solid(special.Button7Normal);
    default:
        return {};
    }
}

} // namespace

// Centres picture, gap and caption as one block. At 96 DPI a 75 x 25 client, a 16 x 16 picture and
// a caption of 30 make a block of 16 + 4 + 30 = 50: the picture starts at 37 - 25 = 12 and the
// caption at 12 + 16 + 4 = 32. Without the picture the caption starts at 37 - 15 = 22.
TButtonContentRects LayoutButtonContent(const QRect &client, QSize picture, int textWidth)
{
    const int s4 = TMirnControl::ScaleValue(4);
    const int s6 = TMirnControl::ScaleValue(6);
    TButtonContentRects rects;
    if (picture.isEmpty()) {
        rects.TextLeft = std::max(client.width() / 2 - textWidth / 2, s6);
        return rects;
    }
    QRect d(client.left() + (client.width() - picture.width()) / 2,
            client.top() + (client.height() - picture.height()) / 2, picture.width(),
            picture.height());
    // A picture alone stays centred. Beside a caption it moves down one unscaled pixel, and a
    // block too wide for the client starts at the left inset, leaving the caption to be shortened
    // when it is drawn.
    if (textWidth > 0) {
        const int w = picture.width() + s4 + textWidth;
        if (w > client.width())
            d.moveLeft(client.left() + s6);
        else
            d.moveLeft(std::max(client.width() / 2 - w / 2, s6));
        d.translate(0, 1);
    }
    rects.Picture = d;
    rects.TextLeft = d.left() + d.width() + s4;
    return rects;
}

TMirnButton::TMirnButton(QWidget *parent) : TMirnClickControl(parent, TFocusCueSource::SameWindow)
{
    PaintBuffered = true;
    resize(75, 25);
    LastState = GetDrawState();
    // Needs the parent, which the base constructor has set by now; event() repeats it when the
    // parent changes.
    WatchWindow();
}

TMirnButton::~TMirnButton()
{
    pulse_.Stop();
}

// Sets more than the look: tab stop and focus cue follow the kind too. Writing the Kind field
// directly skips this, and FocusCueAllowed then keeps its initial false, so no focus rectangle
// shows. A value above 9 leaves both as they were.
void TMirnButton::SetKind(uint8_t value)
{
    Kind = value;
    switch (value) {
    case 0:
    case 2:
    case 3:
    case 4:
    case 5:
        SetTabStop(true);
        FocusCueAllowed = true;
        break;
    case 1:
    case 6:
        SetTabStop(false);
        FocusCueAllowed = false;
        break;
    case 7:
    case 8:
    case 9: {
        setCursor(Qt::PointingHandCursor);
        SetTabStop(true);
        FocusCueAllowed = true;
        QFont f = GetFont();
        if (MirnSkin != nullptr)
            f.setFamily(MirnSkin->Special.FontName);
        // The size is in pixels and scaled here: 11 becomes 17 at 144 DPI (16.5 rounded up).
        f.setPixelSize(ScaleValue(value == 9 ? 12 : 11));
        f.setBold(value == 9);
        SetFont(f);
        break;
    }
    default:
        break;
    }
    update();
}

void TMirnButton::SetImage(const TSkinRect *value)
{
    // Only the pointer is kept, so the skin rect must outlive its use by this button.
    Image = value;
    repaint();
}

void TMirnButton::SetPushState(uint8_t value)
{
    if (value == PushState)
        return;
    PushState = value;
    repaint();
}

void TMirnButton::SetSelected(bool value, bool hideCue)
{
    Selected = value;
    // Hides the cue only on selecting; deselecting does not bring it back, the next focus-in
    // decides anew.
    if (value && hideCue)
        ShowFocusCue = false;
    update();
}

void TMirnButton::SetPulsing(bool on)
{
    // Without an image there is nothing to pulse, so a request to start then stops the timer
    // instead. A repeated start while pulsing changes nothing and does not restart the rhythm.
    if (on && Image != nullptr) {
        if (!Pulsing) {
            pulse_.Start(this, kPulseTimerId, kPulseInterval);
            // Follows the timer rather than the request: if the timer did not become active, a
            // later call tries again.
            Pulsing = pulse_.Active;
        }
        return;
    }
    Pulsing = false;
    pulse_.Stop();
}

void TMirnButton::HideFocusCue()
{
    ShowFocusCue = false;
    update();
}

// Default feeds into Active, which FocusChanged works out, so each button of the window is told
// the current focus again.
void TMirnButton::SetDefault(bool value)
{
    Default = value;
    QWidget *form = window();
    QWidget *focus = form->focusWidget();
    // The controls are no Q_OBJECT classes: findChildren would take any widget for a button.
    for (QWidget *child : form->findChildren<QWidget *>())
        if (auto *button = dynamic_cast<TMirnButton *>(child))
            button->FocusChanged(focus);
    // findChildren leaves out the window itself, which is this button when it has no parent.
    if (form == this)
        FocusChanged(focus);
}

void TMirnButton::SetTabStop(bool value)
{
    TabStop = value;
    // CanFocus reads this policy, so a button without a tab stop also ignores its accelerator and
    // the window's Enter; mouse clicks still work.
    setFocusPolicy(value ? Qt::TabFocus : Qt::NoFocus);
}

int TMirnButton::GetTextWidth() const
{
    return QFontMetrics(GetFont()).horizontalAdvance(Caption);
}

// Not a pure query: on a disabled button it also sets PushState to psDisabled and drops a pending
// press. The order of the tests is the priority: disabled, down, hover, then focused or active
// default.
uint8_t TMirnButton::GetDrawState()
{
    if (!isEnabled()) {
        PushState = psDisabled;
        Pressing = false;
    }
    if (PushState == psDisabled)
        return dsDisabled;
    if (PushState == psDown)
        return dsDown;
    if (Hover)
        return dsHover;
    if (Focused || (Default && Active))
        return dsFocused;
    return dsNormal;
}

void TMirnButton::UpdateHover()
{
    // Leaves the disabled push state once the widget is enabled again; changeEvent calls this on
    // that change. Otherwise GetDrawState would go on reporting dsDisabled.
    if (isEnabled() && PushState == psDisabled)
        PushState = psUp;
    TMirnClickControl::UpdateHover();
}

void TMirnButton::Click()
{
    // The result is stored before OnClick runs, so the handler can still replace it. In a window
    // of another type only the event is raised.
    if (auto *form = dynamic_cast<TMirnForm *>(window()))
        form->ModalResult = ModalResult;
    if (OnClick)
        OnClick(this);
}

void TMirnButton::PaintButton(Canvas &canvas)
{
    QRect r = rect();
    const uint8_t state = GetDrawState();
    // PaintContent reads this to shift the caption of a pressed kind 7.
    LastState = state;
    PaintBackground(canvas, r, state);
    // Only recorded here: the base class draws it after the whole paint, and clearing it first
    // removes the rectangle once the focus is gone.
    focusRect_ = QRect();
    if (Focused && FocusCueAllowed && ShowFocusCue) {
        // The background is already painted, so this narrows the focus rectangle alone. At 96 DPI
        // the sides move in by 2 + 2 = 4 and top and bottom by 1 + 2 = 3: a 75 x 25 button gets 67
        // x 19.
        if (Kind == 2) {
            const int s2 = ScaleValue(2);
            const int s1 = ScaleValue(1);
            r.adjust(s2, s2 - s1, -s2, -s2 + s1);
        }
        const int inset = ScaleValue(Kind == 9 ? 4 : 2);
        focusRect_ = r.adjusted(inset, inset, -inset, -inset);
    }
}

void TMirnButton::PaintBackground(Canvas &canvas, const QRect &rect, uint8_t state)
{
    if (MirnSkin == nullptr)
        return;
    const TButtonFill fill = BackgroundFill(*MirnSkin, Kind, Selected, state);
    if (fill.Fill) {
        if (fill.Alpha == 255)
            canvas.fillRect(rect, fill.Color);
        else
            BlendFill(canvas, rect, fill.Color, fill.Alpha);
    }
    // Rounding comes after the fill, which would otherwise cover the corners. Kind 8 has a
    // background only when hovered or down, so its corners are rounded only then.
    if (Kind == 7 || Kind == 9)
        RoundCorners(canvas, rect, clWhite, uint8_t(ScaleValue(Kind == 9 ? 4 : 2)));
    else if (Kind == 8 && (state == dsHover || state == dsDown))
        RoundCorners(canvas, rect, MirnSkin->Special.Button8Corner, uint8_t(ScaleValue(2)));
}

void TMirnButton::PaintContent(Canvas &canvas)
{
    const QRect c = rect();
    const int textWidth = Caption.isEmpty() ? 0 : GetTextWidth();
    QSize picture;
    // The picture's size stays empty without a skin, so the drawing below can use MirnSkin without
    // another test.
    if (MirnSkin != nullptr && Image != nullptr)
        picture = MirnSkin->GetSkinRect(Image).size();
    const TButtonContentRects rects = LayoutButtonContent(c, picture, textWidth);
    if (!rects.Picture.isEmpty()) {
        uint8_t alpha = 255;
        // Disabled comes before pulsing: a disabled button shows its picture at half strength even
        // while the timer runs.
        if (PushState == psDisabled)
            alpha = 127;
        else if (Pulsing)
            alpha = PulseAlpha;
        MirnSkin->DrawSkinElement(canvas, rects.Picture, Image, alpha);
    }
    if (Caption.isEmpty())
        return;
    const int x = rects.TextLeft;
    QRect r(x, c.top(), textWidth, c.height());
    if (Kind >= 7 && Kind <= 9) {
        if (Kind == 7 && LastState == dsDown)
            r.translate(0, 1);
    } else {
        r.translate(0, -1);
    }
    // Keeps two pixels free at the right. In a 75 wide client with a 16 wide picture and a caption
    // of 60, the caption starts at 6 + 16 + 4 = 26 and is cut to 75 - 26 - 2 = 47, ending in an
    // ellipsis.
    if (r.width() > c.width() - x - 2)
        r.setWidth(c.width() - x - 2);
    canvas.setBrushClear();
    if (MirnSkin == nullptr)
        canvas.setFontColor(clBtnText);
    else if (Kind == 7 || Kind == 9)
        canvas.setFontColor(MirnSkin->Special.Button7Text);
    else if (Kind == 8)
        canvas.setFontColor(MirnSkin->Special.Button8Text);
    else if (Selected || PushState == psDown)
        canvas.setFontColor(MirnSkin->ButtonTextDown);
    else if (PushState == psDisabled)
        canvas.setFontColor(MirnSkin->ButtonTextDisabled);
    else
        canvas.setFontColor(MirnSkin->ButtonText);
    canvas.drawText(Caption, r,
                    DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOCLIP | DT_NOPREFIX |
                        DT_END_ELLIPSIS);
}

// Moves the alpha between 255 and 15 in steps of 15. Going down, 30 gives 15; as 15 is not above
// 17, the next step turns round and gives 30. At 255 one step only flips the direction, so a full
// cycle takes 16 + 16 + 1 = 33 steps.
void TMirnButton::PulseTick()
{
    if (Image == nullptr)
        return;
    if (PulseDown) {
        if (PulseAlpha > 17) {
            PulseAlpha -= 15;
        } else {
            PulseDown = false;
            PulseAlpha += 15;
        }
    } else if (PulseAlpha >= 255) {
        PulseDown = true;
    } else {
        PulseAlpha = uint8_t(std::min(255, PulseAlpha + 15));
    }
    repaint();
}

void TMirnButton::FocusChanged(QWidget *now)
{
    // A focused button takes Enter away from the default ones; with the focus elsewhere, or on
    // nothing, each button falls back to its own Default.
    if (auto *button = dynamic_cast<TMirnButton *>(now))
        Active = button == this;
    else
        Active = Default;
    // Losing the focus cancels a held space bar: its release then finds PushState no longer down
    // and does not click.
    if (now != this && PushState == psDown)
        PushState = isEnabled() ? psUp : psDisabled;
    TMirnClickControl::FocusChanged(now);
}

void TMirnButton::Paint(Canvas &canvas)
{
    TMirnControl::Paint(canvas);
    PaintButton(canvas);
    PaintContent(canvas);
}

void TMirnButton::mousePressEvent(QMouseEvent *event)
{
    TMirnClickControl::mousePressEvent(event);
    if (event->button() != Qt::LeftButton || !isEnabled())
        return;
    Pressing = true;
    PushState = psDown;
    // The tab-only focus policy gives no focus on a click, so it is set here; kinds 1 and 6 leave
    // the focus where it is.
    if (Kind != 1 && Kind != 6 && CanFocus())
        setFocus(Qt::MouseFocusReason);
    update();
}

void TMirnButton::mouseMoveEvent(QMouseEvent *event)
{
    TMirnClickControl::mouseMoveEvent(event);
    if (Pressing) {
        // Dragging off the button shows it raised and dragging back shows it down, by the same
        // test that decides the click on release.
        const uint8_t state = ReleaseInside(event->position().toPoint(), size()) ? psDown : psUp;
        if (state != PushState) {
            PushState = state;
            update();
        }
    } else if (!Hover) {
        // Catches a pointer already over the button while Hover is false, when no new enter event
        // will come.
        UpdateHover();
    }
}

void TMirnButton::PressReleased()
{
    // Runs before Click, so the handler already sees the button up.
    PushState = psUp;
}

void TMirnButton::keyPressEvent(QKeyEvent *event)
{
    switch (VirtualKeyOf(*event)) {
    case VK_RETURN:
        // Enter clicks on the press, the space bar only on its release.
        Click();
        break;
    case VK_SPACE:
        PushState = psDown;
        update();
        break;
    default:
        TMirnClickControl::keyPressEvent(event);
        return;
    }
    event->accept();
}

void TMirnButton::keyReleaseEvent(QKeyEvent *event)
{
    // A held key repeats its release too; only the real one clicks.
    if (event->isAutoRepeat() || VirtualKeyOf(*event) != VK_SPACE || PushState != psDown) {
        TMirnClickControl::keyReleaseEvent(event);
        return;
    }
    // Raised before the click, so a handler that opens a dialog does not leave the button looking
    // pressed. The button is used again after Click, so the handler must not delete it at once.
    PushState = psUp;
    Click();
    update();
}

void TMirnButton::AcceleratorPressed()
{
    // Clicks without moving the focus, unlike the check box.
    if (CanFocus())
        Click();
}

void TMirnButton::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == kPulseTimerId && pulse_.Active)
        PulseTick();
    else
        TMirnClickControl::timerEvent(event);
}

bool TMirnButton::event(QEvent *event)
{
    if (event->type() == QEvent::ParentChange)
        WatchWindow();
    return TMirnClickControl::event(event);
}

// Enter that no control of the window took goes to the window's active button, as a dialog's
// default button; a held mouse button (a drag somewhere) blocks it.
bool TMirnButton::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != watchedWindow_ || event->type() != QEvent::KeyPress)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if (VirtualKeyOf(*key) != VK_RETURN || ShiftStateOf(key->modifiers()) != 0 || !Active ||
        !CanFocus() || QWidget::mouseGrabber() != nullptr)
        return false;
    // Returning true ends the key's handling. Qt asks the filter installed last first, so among
    // several active Default buttons only the first one able to take it clicks.
    Click();
    return true;
}

bool TMirnButton::CanFocus() const
{
    return isVisible() && isEnabled() && focusPolicy() != Qt::NoFocus;
}

void TMirnButton::WatchWindow()
{
    QWidget *form = window();
    if (form == watchedWindow_)
        return;
    // The old window may be gone already, in which case the QPointer is null and there is no
    // filter to remove.
    if (!watchedWindow_.isNull())
        watchedWindow_->removeEventFilter(this);
    watchedWindow_ = form;
    // A button that is its own window gets Enter through keyPressEvent and needs no filter.
    if (form != this)
        form->installEventFilter(this);
}
