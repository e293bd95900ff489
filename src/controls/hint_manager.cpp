#include "controls/hint_manager.h"

#include <QApplication>
#include <QEvent>

THintManager::THintManager() : QObject(qApp)
{
    qApp->installEventFilter(this);
}

THintManager *THintManager::Application()
{
    static QPointer<THintManager> manager;
    if (manager.isNull() && qApp != nullptr)
        manager = new THintManager();
    return manager.data();
}

void THintManager::CancelHint()
{
    ++cancelCount_;
}

bool THintManager::eventFilter(QObject *, QEvent *event)
{
    return event->type() == QEvent::ToolTip;
}
