/*
 * Puts a short text in a layer over the message list and decides when it may show. A text is
 * dropped while the program closes, while the main window is out of view, or while a message box
 * is open unless the call is forced. Pausing hides the layer and then suspends it; resuming lifts
 * the suspension and asks for a fade-in.
 */
#include "conversation/message_view.h"

#include "conversation/overlay_text.h"
#include "foundation/work_record.h"
#include "platform/dpi_scale.h"

#include <QWidget>

void TViewerHelper::ShowOverlayText(const QString &text, bool force)
{
    if (VeltoWork.Closing || text.isEmpty() || (VeltoWork.MsgBoxKind != 0 && !force) ||
        MainWindow == nullptr || !MainWindow->isVisible() || MainWindow->isMinimized())
        return;
    Overlay_->FadeInRequested = true;
    Overlay_->Text = text;
    // A forced text also lifts a suspension left by SetOverlayPaused.
    if (force)
        Overlay_->Suspended = false;
    Overlay_->UpdateLayer();
    PlaceOverlay();
    Overlay_->ShowLayer();
}

void TViewerHelper::PlaceOverlay()
{
    if (OverlayHost == nullptr || MainWindow == nullptr)
        return;
    const QPoint origin = OverlayHost->mapTo(MainWindow, QPoint(0, 0));
    Overlay_->move(origin.x() + OverlayHost->width() / 2 - Overlay_->width() / 2,
                   origin.y() + OverlayHost->height() / 2 - ScaleByDpi(10));
    Overlay_->raise();
}

void TViewerHelper::HideOverlay()
{
    Overlay_->HideNow();
}

void TViewerHelper::SetOverlaySuspended(bool value)
{
    Overlay_->Suspended = value;
}

void TViewerHelper::SetOverlayFadeIn()
{
    Overlay_->FadeInRequested = true;
}

void TViewerHelper::SetOverlayPaused(bool paused)
{
    if (paused) {
        HideOverlay();
        SetOverlaySuspended(true);
    } else {
        SetOverlaySuspended(false);
        SetOverlayFadeIn();
    }
}
