#include "conversation/fill_below_bars.h"

#include "controls/mirn_control.h"

#include <QEvent>
#include <QWidget>

#include <algorithm>

TFillBelowBars::TFillBelowBars(QWidget *panel, QWidget *list)
    : QObject(list), Panel(panel), List(list)
{
    panel->installEventFilter(this);
    Place();
}

bool TFillBelowBars::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Panel &&
        (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest ||
         event->type() == QEvent::ChildAdded))
        Place();
    return false;
}

void TFillBelowBars::Place()
{
    // The bars are known by their alignment: a panel that has just changed its width is seen
    // here before it has laid its bars out again.
    int top = 0;
    for (QObject *child : Panel->children()) {
        auto *bar = dynamic_cast<TMirnControl *>(child);
        if (bar && bar != List && !bar->isHidden() && bar->Align == alTop)
            top = std::max(top, bar->geometry().bottom() + 1);
    }
    List->setGeometry(0, top, Panel->width(), std::max(0, Panel->height() - top));
}
