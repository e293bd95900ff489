#pragma once

#include <QEvent>
#include <QPointer>
#include <QtGlobal>

class QKeyEvent;
class QObject;
class QWidget;

// Qt hands a key event that a widget does not take to that widget's parent, and an application
// event filter sees it again at every step. Key events are built on the stack, so a new event
// often has the address and the millisecond of the one before (a press and its release, X11
// auto-repeat, events made by code): only a step up the same chain of parents, with the same
// event, is the same delivery.
class TKeyDelivery
{
public:
    // A key event from the window system reached a top-level window: the widgets get a fresh
    // event made from it.
    void Restart();
    // True when the event reaching this widget is a further step of the delivery seen last.
    bool IsRepeat(QWidget *receiver, const QKeyEvent &event);

private:
    const QKeyEvent *Event = nullptr;
    QEvent::Type Type = QEvent::None;
    int Key = 0;
    quint64 Time = 0;
    QPointer<QWidget> Receiver;
};
