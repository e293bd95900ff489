/*
 * A list box for choosing pages, built on QListWidget, whose rows can be drawn by a callback. The
 * mouse, key and focus handlers change the current row, HotIndex and ShowFocus; ItemState turns
 * these into bits that the delegate reads while painting. With SelectOnPress the press does the
 * whole selection and the base class sees no mouse buttons; without it the base class selects, and
 * OnClick is called only from the keys.
 */
#include "shell/page_list_box.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

namespace
{

// The list is its parent, so Qt deletes the two together and the List pointer stays valid.
class TListBoxDelegate : public QStyledItemDelegate
{
public:
    explicit TListBoxDelegate(TVeltoListBox *list) : QStyledItemDelegate(list), List(list) {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        const int row = index.row();
        const uint8_t state = List->ItemState(row);
        if (List->OnDrawItem) {
            // Pen, brush or clipping changed by the callback must not leak into the next row.
            painter->save();
            List->OnDrawItem(List, row, option.rect, state, *painter);
            painter->restore();
            return;
        }
        QStyleOptionViewItem plain = option;
        // The style's own focus mark is removed and drawn below from odFocus; otherwise it would
        // show even when ShowFocus is off.
        plain.state &= ~QStyle::State_HasFocus;
        QStyledItemDelegate::paint(painter, plain, index);
        if (state & TVeltoListBox::odFocus) {
            QStyleOptionFocusRect focus;
            focus.rect = option.rect;
            focus.palette = option.palette;
            List->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, List);
        }
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        return QSize(QStyledItemDelegate::sizeHint(option, index).width(), List->ItemHeight);
    }

private:
    TVeltoListBox *List;
};

} // namespace

TVeltoListBox::TVeltoListBox(QWidget *parent) : QListWidget(parent)
{
    setItemDelegate(new TListBoxDelegate(this));
    // Without tracking, moves arrive only while a button is held, and the hot row would not follow
    // the mouse.
    setMouseTracking(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Holds because sizeHint gives each row the same ItemHeight.
    setUniformItemSizes(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

uint8_t TVeltoListBox::ItemState(int index) const
{
    uint8_t state = 0;
    if (const QListWidgetItem *entry = item(index); entry && entry->isSelected())
        state |= odSelected;
    if (ShowFocus && hasFocus() && currentRow() == index)
        state |= odFocus;
    // -1 stands for no hot row; the first test keeps an index of -1 from matching it.
    if (HotIndex >= 0 && HotIndex == index)
        state |= odHotLight;
    return state;
}

void TVeltoListBox::HideFocusRect()
{
    ShowFocus = false;
    viewport()->update();
}

int TVeltoListBox::EntryAt(const QPoint &pos) const
{
    const QModelIndex index = indexAt(pos);
    return index.isValid() ? index.row() : -1;
}

void TVeltoListBox::SetHotIndex(int index)
{
    // Called on each mouse move, so it repaints only when the row differs.
    if (HotIndex == index)
        return;
    HotIndex = index;
    viewport()->update();
}

void TVeltoListBox::mousePressEvent(QMouseEvent *event)
{
    // A press that activates the window brings the focus by the mouse: no focus cue then.
    if (!window()->isActiveWindow())
        ShowFocus = false;
    if (!SelectOnPress) {
        QListWidget::mousePressEvent(event);
        return;
    }
    // Only the left button picks a page; the others leave the list as it is.
    if (event->button() != Qt::LeftButton)
        return;
    if (focusPolicy() != Qt::NoFocus)
        setFocus(Qt::MouseFocusReason);
    const int entry = EntryAt(event->position().toPoint());
    if (entry < 0)
        return;
    // OnClick follows even when the row was already current, unlike in keyPressEvent.
    setCurrentRow(entry);
    viewport()->update();
    if (OnClick)
        OnClick(this);
}

void TVeltoListBox::mouseMoveEvent(QMouseEvent *event)
{
    // The press took no capture and starts no drag: moving with a button held selects nothing.
    if (!SelectOnPress)
        QListWidget::mouseMoveEvent(event);
    SetHotIndex(EntryAt(event->position().toPoint()));
}

void TVeltoListBox::mouseReleaseEvent(QMouseEvent *event)
{
    // The base class saw no press, so it is not given the release either.
    if (!SelectOnPress)
        QListWidget::mouseReleaseEvent(event);
}

void TVeltoListBox::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Qt sends the second press of a quick pair as a double click; treated as a press, it still
    // picks its page.
    if (SelectOnPress)
        mousePressEvent(event);
    else
        QListWidget::mouseDoubleClickEvent(event);
}

void TVeltoListBox::leaveEvent(QEvent *event)
{
    QListWidget::leaveEvent(event);
    SetHotIndex(-1);
}

void TVeltoListBox::focusOutEvent(QFocusEvent *event)
{
    // Focus that comes back later comes by the keyboard unless a press says otherwise.
    const QWidget *next = QApplication::focusWidget();
    // Null when no widget of the program has the focus, as after switching to another program: the
    // cue is then off. It is on when another widget here took the focus.
    ShowFocus = next != nullptr && next != this;
    QListWidget::focusOutEvent(event);
    viewport()->update();
}

void TVeltoListBox::keyPressEvent(QKeyEvent *event)
{
    const int before = currentRow();
    QListWidget::keyPressEvent(event);
    // Only a key that moves the row counts: Down from row 0 to 1 calls OnClick, Up on row 0 does
    // not.
    if (currentRow() != before && OnClick)
        OnClick(this);
}
