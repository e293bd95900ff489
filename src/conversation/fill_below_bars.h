#pragma once

#include <QObject>

class QEvent;
class QWidget;

// Keeps a list filling its panel below the bars the panel stacks at its top (the search bar),
// whatever the panel's size and parent. It belongs to the list and goes with it.
class TFillBelowBars : public QObject
{
public:
    TFillBelowBars(QWidget *panel, QWidget *list);

    void Place();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *Panel;
    QWidget *List;
};
