/*
 * Shows and hides the application's hints from one event filter and one single-shot timer. The
 * filter turns mouse enter and leave events into enterControl, which remembers the control and
 * schedules a show; when the timer fires, CheckTimers shows the hint and a hide is scheduled in
 * turn. The pending step, its deadline and the timer belong together and are changed through
 * schedule.
 */
#include "controls/hint_manager.h"

#include "controls/hint_window.h"
#include "foundation/ticks.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

THintManager::THintManager() : QObject(qApp)
{
    timer_.setSingleShot(true);
    timer_.callOnTimeout([this] { CheckTimers(); });
    qApp->installEventFilter(this);
}

THintManager::~THintManager() = default;

namespace
{

// The guarded pointer turns null when the manager is deleted, whether by FreeApplication or by the
// application object that owns it, so no dangling manager is handed out.
QPointer<THintManager> &ApplicationManager()
{
    static QPointer<THintManager> manager;
    return manager;
}

} // namespace

THintManager *THintManager::Application()
{
    QPointer<THintManager> &manager = ApplicationManager();
    if (manager.isNull() && qApp != nullptr)
        manager = new THintManager();
    return manager.data();
}

void THintManager::FreeApplication()
{
    delete ApplicationManager().data();
}

bool THintManager::HintShowing() const
{
    return window_ && window_->isVisible();
}

void THintManager::hideHint()
{
    if (window_)
        window_->hide();
}

// One step is pending at a time: starting the running timer again replaces the earlier step. The
// deadline is kept beside the timer because CheckTimers decides by the clock, not by the timer
// having fired.
void THintManager::schedule(TPending what, uint32_t pause)
{
    pending_ = what;
    if (what == TPending::None) {
        timer_.stop();
        return;
    }
    deadline_ = GetTicks64() + pause;
    timer_.start(int(pause));
}

void THintManager::CancelHint()
{
    // Counts each call, even when no hint was showing.
    ++cancelCount_;
    hideHint();
    if (control_ && !control_->toolTip().isEmpty())
        schedule(TPending::Show, HintPause);
    else
        schedule(TPending::None, 0);
}

void THintManager::ReplaceHint(QWidget *control, QString text)
{
    // The text goes first: the cancel decides from it whether a hint is to come.
    control->setToolTip(text.replace(QChar(u'|'), QChar(0x01C0)));
    if (THintManager *hints = Application())
        hints->CancelHint();
}

void THintManager::enterControl(QWidget *control)
{
    // Entering the same control again leaves its running pause or visible hint alone.
    if (control == control_.data())
        return;
    // Moving on while a hint shows brings the next one after the short pause.
    const bool wasShowing = HintShowing();
    // Hiding comes after HintShowing was read, which would otherwise be false and lose the short
    // pause.
    hideHint();
    control_ = control;
    if (control != nullptr && !control->toolTip().isEmpty())
        schedule(TPending::Show, wasShowing ? HintShortPause : HintPause);
    else
        schedule(TPending::None, 0);
}

void THintManager::showHint()
{
    const QString text = control_ ? control_->toolTip() : QString();
    // A control deleted during the pause gives an empty text, so the test stops before control_ is
    // dereferenced.
    if (text.isEmpty() || !control_->isVisible()) {
        schedule(TPending::None, 0);
        return;
    }
    if (!window_)
        window_ = std::make_unique<TVeltoHintWindow>();
    const QRect size = window_->CalcHintRect(text);
    const std::optional<QPoint> cursor = TVeltoHintWindow::CursorPosition();
    const QPoint at = cursor ? *cursor + QPoint(0, TVeltoHintWindow::MeasureCursorHeight())
                             : control_->mapToGlobal(QPoint(0, control_->height()));
    window_->ActivateHint(QRect(at, size.size()), text);
    schedule(TPending::Hide, HintHidePause);
}

void THintManager::CheckTimers()
{
    const int64_t now = GetTicks64();
    if (pending_ == TPending::None)
        return;
    // The timer may fire a little before the deadline on the program's clock. With a deadline of
    // 1500 and a time of 1497 it runs 3 ms more.
    if (now < deadline_) {
        timer_.start(int(deadline_ - now));
        return;
    }
    if (pending_ == TPending::Show) {
        showHint();
    } else {
        hideHint();
        schedule(TPending::None, 0);
    }
}

bool THintManager::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ToolTip:
        return true;
    case QEvent::Enter:
        // An application-wide filter also sees events of objects that are not widgets, so the cast
        // needs this test.
        if (watched->isWidgetType())
            enterControl(static_cast<QWidget *>(watched));
        break;
    case QEvent::Leave:
        if (watched == control_.data())
            enterControl(nullptr);
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::Wheel:
        // Any input hides the hint until the mouse reaches another control.
        if (pending_ != TPending::None || HintShowing()) {
            hideHint();
            // control_ stays set, so CancelHint can still start a new pause for it.
            schedule(TPending::None, 0);
        }
        break;
    default:
        break;
    }
    return false;
}
