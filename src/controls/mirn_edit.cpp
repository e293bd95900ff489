/*
 * Builds a text box that paints its own frame and leaves the typing to a borderless inner edit. In
 * the search look that edit is hidden until a mouse press or arriving focus runs ShowEditor, and
 * UpdateEmptyState hides it again when the focus is gone and no text is left. Focus moves inside
 * the window arrive through the application's focusChanged signal, moves out of it through the
 * inner edit's focusOutEvent. Text changes run from the inner edit through InnerChanged to
 * OnChange.
 */
#include "controls/mirn_edit.h"

#include "controls/mirn_button.h"
#include "controls/paint_helpers.h"
#include "controls/skin.h"
#include "platform/dpi_scale.h"

#include <QApplication>
#include <QFocusEvent>
#include <QFontInfo>
#include <QMouseEvent>

#include <cmath>

namespace
{

void SetInnerColors(QLineEdit *edit, TColor text, TColor background)
{
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Text, ToQColor(text));
    palette.setColor(QPalette::Base, ToQColor(background));
    edit->setPalette(palette);
}

void SetInnerFont(QLineEdit *edit, const QString &face, int pixelHeight)
{
    QFont font = edit->font();
    font.setFamily(face);
    font.setPixelSize(pixelHeight);
    edit->setFont(font);
}

bool FocusMovesAway(Qt::FocusReason reason)
{
    // A popup (the edit's own Paste menu among them) borrows the keyboard and gives it back: the
    // edit keeps its look, or what the menu does would land in a hidden edit.
    return reason != Qt::PopupFocusReason;
}

} // namespace

TMirnEditEx::TMirnEditEx(QWidget *parent) : TUIAutoEdit(parent)
{
    connect(this, &QLineEdit::textChanged, this, [this] {
        if (OnInnerChange)
            OnInnerChange(this);
    });
}

void TMirnEditEx::focusOutEvent(QFocusEvent *event)
{
    TUIAutoEdit::focusOutEvent(event);
    // The box hears of focus moves inside its window; a focus that leaves the window (another
    // program, nothing) is reported here, after the change has settled.
    auto *box = dynamic_cast<TMirnCustomEdit *>(parentWidget());
    if (box == nullptr || !FocusMovesAway(event->reason()))
        return;
    // Queued, so that it runs from the event loop once Qt has finished the focus change. The box
    // is the context object, so a call still waiting when the box is destroyed is dropped.
    QMetaObject::invokeMethod(
        box,
        [box] {
            // The focus may have come back before this runs.
            const QWidget *now = QApplication::focusWidget();
            if (now != box && now != box->InnerEdit())
                box->UpdateEmptyState();
        },
        Qt::QueuedConnection);
}

TMirnCustomEdit::TMirnCustomEdit(QWidget *parent)
    : TMirnControl(parent), clearButton_(nullptr), innerEdit_(nullptr)
{
    setCursor(Qt::IBeamCursor);
    resize(121, 25);
    PaintBuffered = true;
    SetPadding({1, 1, 1, 1});
    // The inner edit starts hidden and cannot be reached by Tab, so the box is the tab stop and
    // FocusChanged hands the focus on.
    setFocusPolicy(Qt::TabFocus);

    innerEdit_ = new TMirnEditEx(this);
    innerEdit_->setFrame(false);
    innerEdit_->AlignWithMargins = true;
    innerEdit_->Margins = {0, 0, 0, 0};
    innerEdit_->setFocusPolicy(Qt::ClickFocus);
    innerEdit_->hide();
    innerEdit_->SetAlign(alClient);
    // InnerChanged uses clearButton_, so no text may be set before the button is created below.
    innerEdit_->OnInnerChange = [this](QObject *) { InnerChanged(); };

    clearButton_ = new TMirnButton(this);
    clearButton_->resize(18, clearButton_->height());
    clearButton_->SetKind(6);
    clearButton_->OnClick = [this](QObject *) { ClearClick(); };
    clearButton_->hide();
    clearButton_->SetAlign(alRight);

    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        if (now != nullptr && now->window() == window())
            FocusChanged(now);
    });
}

QString TMirnCustomEdit::Text() const
{
    return innerEdit_ != nullptr ? innerEdit_->text() : QString();
}

void TMirnCustomEdit::SetText(const QString &text)
{
    // A text that differs raises textChanged at once, so InnerChanged and OnChange have run before
    // the next line.
    innerEdit_->setText(text);
    if (!text.isEmpty())
        return;
    // Hiding the edit that is typed in would hand its focus to the next control, and the keys
    // that follow with it; it goes flat when the focus leaves.
    if (innerEdit_->hasFocus())
        update();
    else
        UpdateEmptyState();
}

void TMirnCustomEdit::SetPlaceholder(const QString &text)
{
    Placeholder = text;
    update();
}

void TMirnCustomEdit::SetEditStyle(uint8_t look)
{
    EditStyle = look;
    FixedLook = look == kEditLookSignIn || look == kEditLookCode;
    if (MirnSkin == nullptr)
        return;
    const TMirnSkin &skin = *MirnSkin;
    const bool highDpi = ScreenPixelsPerInch() > 120;
    if (look == kEditLookSignIn) {
        SetInnerFont(innerEdit_, skin.Special.EditFontName1, ScaleValue(13));
        SetInnerColors(innerEdit_, skin.Special.EditText1, skin.Special.EditFill1);
        innerEdit_->SetMargins({ScaleValue(4), ScaleValue(6), ScaleValue(4), ScaleValue(4)});
    } else if (look == kEditLookCode) {
        SetInnerFont(innerEdit_, skin.Special.EditFontName2, ScaleValue(14));
        SetInnerColors(innerEdit_, skin.Special.EditText2, skin.Special.EditFill2);
        innerEdit_->SetMargins(
            {ScaleValue(4), highDpi ? ScaleValue(4) : 4, ScaleValue(4), ScaleValue(4)});
    }
    if (FixedLook) {
        // The inner edit is shown from the start in these looks and becomes the tab stop itself;
        // leaving the box in the chain would make a second stop.
        setFocusPolicy(Qt::NoFocus);
        innerEdit_->setFocusPolicy(Qt::StrongFocus);
        innerEdit_->show();
        return;
    }
    SetInnerColors(innerEdit_, skin.SearchText, skin.SearchFill);
    clearButton_->SetImage(&skin.SearchClear);
    innerEdit_->SetMargins({2, highDpi ? ScaleValue(2) : 1, 2, 2});
    // A font in points grows with the DPI the toolkit was told, which need not be the
    // program's: it becomes its 96-DPI pixels scaled, as every other text of the window. The
    // placeholder is drawn in it too.
    QFont font = innerEdit_->font();
    // A font set in points has a pixel size of -1. For example, 9 points give 9 * 96 / 72 = 12
    // pixels before scaling. A font that already has pixels is left alone, so a second call does
    // not scale it again.
    if (font.pixelSize() <= 0) {
        font.setPixelSize(
            ScaleValue(static_cast<int32_t>(std::lround(font.pointSizeF() * 96 / 72))));
        innerEdit_->setFont(font);
    }
}

void TMirnCustomEdit::ShowEditor()
{
    if (!innerEdit_->text().isEmpty() && !FixedLook)
        clearButton_->show();
    innerEdit_->show();
    AlignHost()->AlignControls();
    // Focus needs a visible, enabled edit, hence the show above. The focusChanged that follows
    // names the inner edit, which FocusChanged ignores, so the two do not call each other in a
    // loop.
    if (innerEdit_->isVisible() && innerEdit_->isEnabled())
        innerEdit_->setFocus(Qt::OtherFocusReason);
    update();
}

void TMirnCustomEdit::UpdateEmptyState()
{
    // An edit with text stays shown after the focus leaves, so a filled search box keeps its
    // editing look.
    if (innerEdit_->text().isEmpty()) {
        if (!FixedLook)
            innerEdit_->hide();
        clearButton_->hide();
    }
    update();
}

QFont TMirnCustomEdit::GetFont() const
{
    return innerEdit_ != nullptr ? innerEdit_->font() : TMirnControl::GetFont();
}

void TMirnCustomEdit::SetFont(const QFont &font)
{
    if (innerEdit_ != nullptr)
        innerEdit_->setFont(font);
    else
        TMirnControl::SetFont(font);
}

void TMirnCustomEdit::Paint(Canvas &canvas)
{
    TMirnControl::Paint(canvas);
    if (MirnSkin == nullptr)
        return;
    const TMirnSkin &skin = *MirnSkin;
    // isVisibleTo asks whether the edit was hidden itself; isVisible would also be false whenever
    // the window is not shown.
    const bool editing = innerEdit_->isVisibleTo(this);
    if (editing)
        canvas.excludeClipRect(innerEdit_->geometry());
    QRect r = rect();
    const int s1 = ScaleValue(1);
    switch (EditStyle) {
    case kEditLookSignIn:
        canvas.fillRect(r, skin.Special.EditFrame1);
        canvas.fillRect(r.adjusted(s1, s1, -s1, -s1), skin.Special.EditFill1);
        break;
    case kEditLookCode: {
        const auto radius = uint8_t(ScaleValue(4));
        canvas.fillRect(r, skin.Special.EditFrame2);
        // The corners are cut before r shrinks to the inside of the frame. The inner fill is
        // square, so its corner pixels must come after it or be covered.
        RoundCorners(canvas, r, skin.Special.PageBackground2, radius);
        r.adjust(s1, s1, -s1, -s1);
        canvas.fillRect(r, skin.Special.EditFill2);
        PaintCornerPixels(canvas, r, skin.Special.EditFrame2, skin.Special.EditFill2, radius,
                          s1 > 1);
        break;
    }
    default:
        // While idle both fills have the same colour, so no frame shows.
        canvas.fillRect(r, editing ? skin.SearchFrame : skin.SearchIdleFill);
        canvas.fillRect(r.adjusted(s1, s1, -s1, -s1),
                        editing ? skin.SearchFill : skin.SearchIdleFill);
        break;
    }
    if (editing)
        return;
    if (EditStyle == kEditLookSignIn || EditStyle == kEditLookCode)
        return;
    const QRect c = rect();
    // The icon is centred in a square as high as the box. With a height of 25, a margin of 2 and
    // an icon 15 wide, it starts at 2 + (25 - 15) / 2 = 7 and the placeholder at 27.
    const QRect iconArea(c.left() + ScaleValue(2), c.top(), c.height(), c.height());
    const QSize icon = skin.GetSkinRect(&skin.SearchMark).size();
    skin.DrawSkinElement(canvas,
                         QRect(iconArea.left() + (iconArea.width() - icon.width()) / 2,
                               iconArea.top() + (iconArea.height() - icon.height()) / 2,
                               icon.width(), icon.height()),
                         &skin.SearchMark, 255);
    if (Placeholder.isEmpty())
        return;
    canvas.setBrushClear();
    QFont font = innerEdit_->font();
    font.setPixelSize(QFontInfo(font).pixelSize());
    canvas.setFont(font);
    canvas.setFontColor(skin.SearchPlaceholder);
    QRect text = c;
    text.setLeft(c.height() + ScaleValue(2));
    canvas.drawText(Placeholder, text,
                    DT_SINGLELINE | DT_VCENTER | DT_NOCLIP | DT_NOPREFIX | DT_END_ELLIPSIS);
}

void TMirnCustomEdit::mousePressEvent(QMouseEvent *event)
{
    TMirnControl::mousePressEvent(event);
    ShowEditor();
}

void TMirnCustomEdit::InnerChanged()
{
    if (!FixedLook) {
        clearButton_->resize(innerEdit_->height(), clearButton_->height());
        clearButton_->setVisible(!innerEdit_->text().isEmpty());
    }
    if (OnChange)
        OnChange(this);
}

void TMirnCustomEdit::ClearClick()
{
    // Focus comes first: clearing hides the button, and if the button held the focus, it would
    // pass to another control and UpdateEmptyState would hide the empty edit.
    if (innerEdit_->isVisible() && innerEdit_->isEnabled())
        innerEdit_->setFocus(Qt::OtherFocusReason);
    innerEdit_->clear();
}

// The clear button also lands in the last branch, but it shows only with text present, when
// UpdateEmptyState merely repaints.
void TMirnCustomEdit::FocusChanged(QWidget *now)
{
    if (now == this)
        ShowEditor();
    else if (now != innerEdit_)
        UpdateEmptyState();
}
