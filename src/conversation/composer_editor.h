#pragma once

#include "platform/key_codes.h"

#include <QTextEdit>

#include <cstdint>
#include <functional>

class QMimeData;

// The longest text one insertion takes, in UTF-16 units: a paste or a drop is untrusted input.
inline constexpr qsizetype kMaxInsertLength = 1 << 20;

// The composer's rich-text box: plain text and emoji objects only. Every way text gets in
// (typing aside: paste, drop, drafts, the emoji picker) goes through InsertTextWithEmoji, and a
// copy or cut leaves plain text with the emoji as characters. Up, Down, Page Up and Page Down that
// cannot move the caret any further go to the message view.
class TVeltoEditor : public QTextEdit
{
public:
    TVeltoEditor(QWidget *parent, bool edgeKeysToViewer);

    // Redrawing is suspended between the two; the flag is not counted, one unlock clears it.
    void LockUpdate();
    void UnlockUpdate();
    bool UpdateLocked() const { return UpdateLocked_; }

    // Inserts at the caret, replacing the selection, as one undo step: control characters other
    // than tabs and line breaks are dropped (the renderer reads U+0001 and U+0002 as style
    // toggles), the text ends at a NUL, and each emoji the catalogue knows becomes an emoji
    // object while everything between them goes in exactly as it stands.
    void InsertTextWithEmoji(const QString &text);
    // False for a code that is no drawable catalogue entry.
    bool InsertEmoji(uint32_t code);
    // The caret's place in the whole text.
    int CaretOffset() const { return textCursor().position(); }

    // Hooks of the composer. OnKeyDown sees every key first and returns true when it took it.
    std::function<bool(QKeyEvent *event)> OnKeyDown;
    // A character was typed (or committed by an input method).
    std::function<void(QKeyEvent *event)> OnKeyPress;
    // Data pasted (Drop false) or dropped; without a hook its text is inserted.
    std::function<void(const QMimeData &data, bool drop)> OnInsertData;
    std::function<void(const QPoint &screenPoint)> OnContextPopup;
    std::function<void(QWheelEvent *event)> OnMouseWheel;
    std::function<void()> OnChange;

    // Only what the item walkers know: the copy of a selection is its plain text.
    QMimeData *createMimeDataFromSelection() const override;
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    const bool EdgeKeysToViewer;
    bool UpdateLocked_ = false;
    bool Dropping = false;
};

// Posts the press and release of a key packed by PackReplayKey to the widget; nothing for 0.
void ReplayKey(QWidget *target, uint64_t packed);
// The text of the data as the composer takes it: plain text only, never markup.
QString MimeText(const QMimeData &data);
