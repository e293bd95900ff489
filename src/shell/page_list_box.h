#pragma once

#include <QListWidget>

#include <cstdint>
#include <functional>

// The list of page names of the settings window: one entry per page, a hot-tracked entry under
// the mouse, selection as soon as a button goes down, and a focus rectangle only while the
// keyboard brought the focus. Entries are drawn by OnDrawItem.
class TVeltoListBox : public QListWidget
{
public:
    // Owner-draw states of an entry.
    enum TItemState : uint8_t { odSelected = 1, odFocus = 2, odHotLight = 4 };

    explicit TVeltoListBox(QWidget *parent = nullptr);

    // False while the focus came with the mouse: the focused entry then draws no focus cue.
    bool ShowFocus = true;
    // The entry under the mouse; -1 for none.
    int HotIndex = -1;
    // A press selects the entry under it and raises OnClick at once, without drag selection.
    bool SelectOnPress = false;
    int ItemHeight = 16;

    std::function<void(TVeltoListBox *sender)> OnClick;
    std::function<void(TVeltoListBox *sender, int index, const QRect &rect, uint8_t state,
                       QPainter &painter)>
        OnDrawItem;

    void HideFocusRect();
    // The entries as the list shows them: state flags from the selection, the focus and the
    // mouse.
    uint8_t ItemState(int index) const;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void SetHotIndex(int index);
    int EntryAt(const QPoint &pos) const;
};
