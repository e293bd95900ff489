#pragma once

#include <QEvent>
#include <QObject>
#include <QWidget>

namespace torva::test
{

// Counts the paints a widget gets from the event loop.
class PaintCount : public QObject
{
public:
    explicit PaintCount(QWidget *widget) : Widget(widget) { Widget->installEventFilter(this); }
    ~PaintCount() override { Widget->removeEventFilter(this); }
    int Count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        Count += event->type() == QEvent::Paint;
        return false;
    }

private:
    QWidget *Widget;
};

} // namespace torva::test
