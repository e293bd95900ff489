/*
 * Runs the connection indicator on a panel it is handed. SetState records the state and sets the
 * panel's visibility, hint and timer to match. The timer's SpinTick moves the frame on and asks
 * for a repaint, and Paint picks the picture from state and frame. A click in state 1 hands the
 * stored report to the main window.
 */
#include "conversation/con_info.h"

#include "controls/event_hook.h"
#include "controls/hint_manager.h"
#include "controls/mirn_panel.h"
#include "controls/skin.h"
#include "foundation/display_format.h"
#include "foundation/lang_strings.h"
#include "foundation/message_bus.h"
#include "foundation/timers.h"
#include "foundation/work_record.h"

#include <QMouseEvent>

TConInfoHelper::TConInfoHelper(TMirnPanel *panel) : PanelHeadConInfo(panel)
{
    if (MultiTimers) {
        SpinTimer = MultiTimers->Add([this](TMultiTimers *) { SpinTick(); }, kSpinInterval);
        MultiTimers->Enable(SpinTimer, false);
    }
    if (MirnSkin) {
        const QRect strip = MirnSkin->GetSkinRect(&MirnSkin->Spinner);
        // Frames are squares side by side, so a strip of 240 by 20 gives 12; without a strip the
        // count stays 0 and SpinTick keeps to frame 0.
        if (strip.height() > 0)
            FrameCount_ = strip.width() / strip.height();
    }
    PanelHeadConInfo->ShowHint = true;
    PanelHeadConInfo->OnPaint = [this](TMirnCustomPanel *, Canvas &canvas) { Paint(canvas); };
    // A press and release of the left button inside the panel is its click.
    ClickHook = new TEventHook(PanelHeadConInfo, [this](QEvent *event) {
        if (event->type() != QEvent::MouseButtonRelease)
            return false;
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton &&
            PanelHeadConInfo->rect().contains(mouse->position().toPoint()))
            Click();
        return false;
    });
}

TConInfoHelper::~TConInfoHelper()
{
    // The timer's callback captures this object, as does the paint hook below, so both are taken
    // off before it goes. The panel may be gone first, which its QPointer shows as null.
    if (MultiTimers && SpinTimer)
        MultiTimers->Remove(SpinTimer);
    if (PanelHeadConInfo) {
        PanelHeadConInfo->OnPaint = nullptr;
        delete ClickHook;
    }
}

bool TConInfoHelper::IsSpinning() const
{
    return MultiTimers && SpinTimer && MultiTimers->IsEnabled(SpinTimer);
}

void TConInfoHelper::SetHint(const QString &text)
{
    THintManager::ReplaceHint(PanelHeadConInfo, text);
}

void TConInfoHelper::SetState(uint8_t state)
{
    if (!PanelHeadConInfo)
        return;
    const uint8_t old = State_;
    State_ = state;
    auto spin = [this](bool on) {
        if (MultiTimers && SpinTimer)
            MultiTimers->Enable(SpinTimer, on);
    };
    switch (state) {
    case 0:
        spin(false);
        PanelHeadConInfo->hide();
        SetHint(QString());
        break;
    case 1:
        spin(false);
        PanelHeadConInfo->show();
        SetHint(LangMan ? LangMan->GetString(107) : QString());
        Detail_ = FormatSslReport(AccData.LastError);
        break;
    case 2:
        // A repeated 2 leaves the running wheel alone instead of throwing it back to frame 0.
        if (old != 2) {
            SpinFrame_ = 0;
            PanelHeadConInfo->show();
            SetHint(QString());
            spin(true);
        }
        break;
    default:
        break;
    }
    // From 1 to 2 the panel is already showing, so show() brings no repaint and the new picture
    // has to be asked for.
    if (PanelHeadConInfo->isVisible())
        PanelHeadConInfo->update();
}

void TConInfoHelper::SpinTick()
{
    if (!PanelHeadConInfo || !PanelHeadConInfo->isVisible())
        return;
    SpinFrame_ = SpinFrame_ + 1 >= FrameCount_ ? 0 : SpinFrame_ + 1;
    PanelHeadConInfo->update();
}

void TConInfoHelper::Paint(Canvas &canvas)
{
    if (!MirnSkin)
        return;
    const QRect rect = PanelHeadConInfo->rect();
    if (State_ == 1)
        MirnSkin->DrawSkinElement(canvas, rect, &MirnSkin->NoConnection, 255);
    else if (State_ == 2)
        MirnSkin->DrawSkinStripCell(canvas, rect, &MirnSkin->Spinner, SpinFrame_, 0);
}

void TConInfoHelper::Click()
{
    if (State_ != 1)
        return;
    // The message carries only a number, so the text must be in place before it is sent.
    VeltoWork.MsgBoxText = Detail_;
    SendToMainWnd(AM_SHOWMSGBOX, 2);
}
