#pragma once

#include <QObject>

#include <functional>

class QEvent;
class QWidget;

// Lets an owner that is no QObject see a widget's events: the hook installs itself on the widget,
// as its child, and goes with it or when deleted. The handler returns true to take an event.
class TEventHook : public QObject
{
public:
    using THandler = std::function<bool(QEvent *event)>;

    TEventHook(QWidget *target, THandler handler);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    THandler handler_;
};
