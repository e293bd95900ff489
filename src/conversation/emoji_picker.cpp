/*
 * Builds the picker window from nested panels, works out where it opens, and hands a pick back to
 * the main window. A click in the emoji or sticker grid stores its value in the form first and
 * then sends a message that carries no value, so the pick is read afterwards through
 * TSmilesHelper. ShowPicker and HidePicker bracket the time in which the form filters the
 * application's events, with Showing as the flag they share with the handlers. A change of pack
 * switches the views and runs the panel alignment, which ends in PlaceGrids.
 */
#include "conversation/emoji_picker.h"

#include "controls/mirn_button.h"
#include "controls/mirn_panel.h"
#include "controls/skin.h"
#include "conversation/emoji_grid.h"
#include "conversation/pack_tab_bar.h"
#include "conversation/sticker_grid.h"
#include "foundation/message_bus.h"
#include "foundation/work_record.h"
#include "platform/default_font.h"
#include "platform/dpi_scale.h"
#include "platform/window_placement.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>

#include <algorithm>

namespace
{

// Sizes before scaling; they go through ScaleByDpi where they are used.
constexpr int32_t kFormSide = 352;
constexpr int32_t kCatBarHeight = 32;
constexpr int32_t kTabBarHeight = 44;
constexpr int32_t kBarButtonWidth = 46;

// Height is taken as device pixels, so callers scale it first. The parent owns the panel.
TMirnPanel *NewPanel(QWidget *parent, TAlign align, int32_t height)
{
    auto *panel = new TMirnPanel(parent);
    panel->resize(parent->width(), height);
    panel->SetAlign(align);
    return panel;
}

TMirnButton *NewBarButton(TMirnPanel *panel, TAlign align)
{
    auto *button = new TMirnButton(panel);
    button->resize(ScaleByDpi(kBarButtonWidth), ScaleByDpi(kTabBarHeight));
    button->SetAlign(align);
    button->SetKind(2);
    return button;
}

} // namespace

// Sizes are added to the button's edges, so no screen is consulted here. A 40 by 40 button at
// (600, 500) with a 352 by 352 picker gives left 640 - 352 = 288 and top 500 - 352 - 1 = 147; the
// last row is 498, which leaves row 499 free above the button. Below it, the top becomes 541,
// again with one free row.
QRect PickerPlacement(const QRect &button, QSize size, bool below, const QRect &workArea)
{
    // Right and bottom edges counted past the last pixel, as window rectangles are.
    const int32_t buttonRight = button.x() + button.width();
    const int32_t buttonBottom = button.y() + button.height();
    QRect placed(QPoint(buttonRight - size.width(), button.y() - size.height() - 1), size);
    if (below && buttonBottom + size.height() <= workArea.y() + workArea.height())
        placed.moveTop(buttonBottom + 1);
    return placed;
}

// ---- the window ----

TfrmSmiles::TfrmSmiles()
    : TMirnForm(nullptr, bsNone, 0), ChosenEmoji(MakeEmoji(0, 0, 0, kEmojiEmptyPlace).Packed())
{
    // A tool window that never takes the keyboard from the composer, placed exactly where asked.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                   Qt::X11BypassWindowManagerHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    QFont face(DefaultFontName());
    setFont(face);
    // Sized before the panels are made, because NewPanel copies its parent's width and the
    // container takes the form's height.
    resize(ScaleByDpi(kFormSide), ScaleByDpi(kFormSide));
    DisableTouchGestures(this);

    PanelContainer = NewPanel(this, alClient, height());
    PanelEmojiCats = NewPanel(PanelContainer, alTop, ScaleByDpi(kCatBarHeight));
    PanelSmiles = NewPanel(PanelContainer, alBottom, ScaleByDpi(kTabBarHeight));
    BtnEmojis = NewBarButton(PanelSmiles, alLeft);
    BtnStore = NewBarButton(PanelSmiles, alRight);
    PanelContainer->setGeometry(rect());

    TabsUI = std::make_unique<TSmilesUI>(PanelSmiles, BtnEmojis, BtnStore);
    StickersUI = std::make_unique<TStickersUI>(PanelContainer);
    EmojiUI = std::make_unique<TEmojiUI>(PanelContainer, PanelEmojiCats);
    EmojiUI->OnEmojiClick = [this](TEmoji emoji) {
        // Stored before the message goes out, since the message carries only 0 and its receiver
        // has to find the emoji in the form.
        ChosenEmoji = emoji.Packed();
        SendToMainWnd(AM_EMOJIPICKED, 0);
    };
    StickersUI->OnStickerClick = [this](int32_t stickerId) {
        ChosenSticker = stickerId;
        SendToMainWnd(AM_STICKERPICKED, 0);
    };
    TabsUI->OnPackChange = [this] { PackChanged(); };
    // Hooked up only once the views exist, because PlaceGrids uses both grids. ApplySkin then sets
    // the padding that PlaceGrids measures, and the alignment at the end puts the grids in place
    // for the first time.
    PanelContainer->AlignHost()->OnAligned = [this] { PlaceGrids(); };
    ApplySkin();
    PanelContainer->AlignHost()->AlignControls();
}

// The panels are child widgets and are destroyed only after this body, so the alignment handler is
// cleared before the views it uses are reset. Removing an event filter that is not installed does
// nothing.
TfrmSmiles::~TfrmSmiles()
{
    qApp->removeEventFilter(this);
    PanelContainer->AlignHost()->OnAligned = nullptr;
    EmojiUI.reset();
    StickersUI.reset();
    TabsUI.reset();
}

void TfrmSmiles::ApplySkin()
{
    TabsUI->ApplySkin();
    StickersUI->ApplySkin();
    EmojiUI->ApplySkin();
    if (!MirnSkin)
        return;
    // The border width is also used as the padding below, so that the aligned children and the
    // grids stay clear of the border.
    PanelContainer->BorderLeft = PanelContainer->BorderTop = PanelContainer->BorderRight =
        PanelContainer->BorderBottom = FrameInset;
    PanelContainer->BorderColor = MirnSkin->ContainerBorder;
    for (TMirnPanel *panel : {PanelContainer, PanelSmiles, PanelEmojiCats})
        panel->SetColor(MirnSkin->MainBackground);
    // No desktop frame is drawn around a frameless window here, so the border always shows.
    PanelContainer->SetPadding({FrameInset, FrameInset, FrameInset, FrameInset});
    PanelContainer->update();
}

// Both grids get the same rectangle between the bars, whichever is shown, so switching views needs
// no other geometry. The bars are tested with isHidden, which also gives the right answer while
// the form itself is not on screen. QRect::bottom() is the last row inside: a bar at y 1 of height
// 32 ends at 32, so the grid starts at 33.
void TfrmSmiles::PlaceGrids()
{
    const QRect inner = PanelContainer->Padding().shrink(PanelContainer->rect());
    const int32_t top =
        PanelEmojiCats->isHidden() ? inner.top() : PanelEmojiCats->geometry().bottom() + 1;
    const int32_t bottom = PanelSmiles->isHidden() ? inner.bottom() + 1 : PanelSmiles->y();
    const QRect area(inner.left(), top, inner.width(), std::max(0, bottom - top));
    EmojiUI->Grid()->setGeometry(area);
    StickersUI->Grid()->setGeometry(area);
}

// Aligned last, so that PlaceGrids measures the bars as the switch of views has left them.
void TfrmSmiles::PackChanged()
{
    StickersUI->SetPack(TabsUI->CurPack());
    EmojiUI->SetVisible(TabsUI->CurPack() == TSmilesUI::kEmojiPack);
    PanelContainer->AlignHost()->AlignControls();
}

void TfrmSmiles::ShowPicker()
{
    TabsUI->BeforeShow();
    StickersUI->BeforeShow();
    EmojiUI->BeforeShow();
    // When the picker itself is active the earlier window is kept; otherwise event() would hand
    // the activation back to the picker.
    if (QApplication::activeWindow() != this)
        ActiveBefore = QApplication::activeWindow();
    // Qt does not run a filter twice when the same one is installed again, so showing an open
    // picker is harmless.
    qApp->installEventFilter(this);
    show();
    raise();
    Showing = true;
}

void TfrmSmiles::HidePicker()
{
    if (!Showing)
        return;
    // Cleared before hide(), so that a nested call returns at once and a leave event during hiding
    // is ignored.
    Showing = false;
    qApp->removeEventFilter(this);
    hide();
    PostToMainWnd(AM_FOCUSEDITOR, 0);
    TabsUI->AfterHide();
    StickersUI->AfterHide();
    EmojiUI->AfterHide();
}

bool TfrmSmiles::event(QEvent *event)
{
    // The composer keeps the keyboard: a platform that activates every window it shows gets
    // the window that was active back at once.
    if (event->type() == QEvent::WindowActivate && ActiveBefore)
        ActiveBefore->activateWindow();
    return TMirnForm::event(event);
}

// Sees the events of the whole application, so the cast to a mouse event is valid only after the
// type test. Returning false lets a press inside the picker reach its target. Outside, a left
// press closes the picker, a right press posts AM_PICKERDONE if the emoji view is shown, and other
// buttons are swallowed with the picker left open.
bool TfrmSmiles::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (!Showing || VeltoWork.Closing ||
        (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick))
        return TMirnForm::eventFilter(watched, event);
    const auto *mouse = static_cast<QMouseEvent *>(event);
    if (frameGeometry().contains(mouse->globalPosition().toPoint()))
        return false;
    // A press outside ends there: the composer under it, for one, is not clicked.
    if (mouse->button() == Qt::LeftButton)
        HidePicker();
    else if (mouse->button() == Qt::RightButton && EmojiUI->IsVisible())
        PostToMainWnd(AM_PICKERDONE, 0);
    return true;
}

void TfrmSmiles::leaveEvent(QEvent *event)
{
    TMirnForm::leaveEvent(event);
    // Several emoji may be picked in a row; leaving after one closes the picker.
    if (Showing)
        EmojiUI->LeaveAfterPick();
}

// ---- the main window's side ----

TSmilesHelper::~TSmilesHelper() = default;

void TSmilesHelper::ShowAt(const QRect &button, bool below)
{
    if (!Form_)
        Form_ = std::make_unique<TfrmSmiles>();
    // The monitor of the button, wherever the picker was shown last.
    QScreen *monitor = QGuiApplication::screenAt(button.center());
    // A button whose centre lies on no screen falls back to the primary one. With no screen at all
    // the work area is empty, which leaves no room below a button at positive coordinates.
    if (!monitor)
        monitor = QGuiApplication::primaryScreen();
    const QRect workArea = monitor ? monitor->availableGeometry() : QRect();
    Form_->move(PickerPlacement(button, Form_->size(), below, workArea).topLeft());
    Form_->ShowPicker();
}

void TSmilesHelper::Hide()
{
    if (Form_)
        Form_->HidePicker();
}

void TSmilesHelper::HideOnDeactivate()
{
    // The picker's own activation, which it hands back at once, is no leaving of the program.
    if (IsShowing() && !VeltoWork.MainWndActive && QApplication::activeWindow() != Form_.get())
        Form_->HidePicker();
}

// The empty cell carries kEmojiEmptyPlace, the flag by which TRVSmileItemInfo::MakeFormat refuses
// it.
uint32_t TSmilesHelper::GetChosenEmoji() const
{
    return Form_ ? Form_->ChosenEmoji : MakeEmoji(0, 0, 0, kEmojiEmptyPlace).Packed();
}

int32_t TSmilesHelper::GetChosenSticker() const
{
    return Form_ ? Form_->ChosenSticker : -1;
}

void TSmilesHelper::PacksChanged()
{
    if (Form_)
        Form_->TabsUI->RebuildTabs();
}

void TSmilesHelper::RepaintPackTabs()
{
    if (IsShowing())
        Form_->TabsUI->Repaint();
}

// Passed on while the picker is hidden as well, since the form and its grids outlive a hide.
void TSmilesHelper::StickerLoaded(int32_t packId, int32_t stickerId)
{
    if (Form_)
        Form_->StickersUI->StickerLoaded(packId, stickerId);
}

bool TSmilesHelper::IsShowing() const
{
    return Form_ && Form_->IsShowing();
}
