#include "shell/key_delivery.h"

#include <QKeyEvent>
#include <QWidget>

void TKeyDelivery::Restart()
{
    Event = nullptr;
    Receiver = nullptr;
}

bool TKeyDelivery::IsRepeat(QWidget *receiver, const QKeyEvent &event)
{
    // Each further step goes to a parent of the widget that had the event; a new delivery
    // starts at the focused widget again, never above where the last one was seen.
    const bool repeat = Event == &event && Type == event.type() && Key == event.key() &&
                        Time == event.timestamp() && Receiver &&
                        receiver->isAncestorOf(Receiver);
    Event = &event;
    Type = event.type();
    Key = event.key();
    Time = event.timestamp();
    Receiver = receiver;
    return repeat;
}
