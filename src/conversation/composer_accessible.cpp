/*
 * Presents the editor to assistive tools as plain text whose emoji take as many characters as they
 * really have. Spoken rebuilds that text and a table of starting offsets from the document when a
 * method needs them, so nothing is cached that an edit could make stale. OffsetOf and PositionOf
 * translate between the two ways of counting. Selecting and editing go through SelectRange, which
 * moves the editor's real cursor, and inserted text takes the same path as pasted text.
 */
#include "conversation/composer_accessible.h"

#include "conversation/composer_editor.h"
#include "conversation/rich_text_utils.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

TVeltoEditorAccessible::TVeltoEditorAccessible(TVeltoEditor *editor)
    : QAccessibleWidget(editor, QAccessible::EditableText)
{
}

// Returning null for other objects lets Qt go on to its other factories.
QAccessibleInterface *TVeltoEditorAccessible::Factory(const QString &, QObject *object)
{
    if (auto *editor = dynamic_cast<TVeltoEditor *>(object))
        return new TVeltoEditorAccessible(editor);
    return nullptr;
}

TVeltoEditor *TVeltoEditorAccessible::Editor() const
{
    return static_cast<TVeltoEditor *>(widget());
}

// The result is a bare void pointer, so each cast has to pick the right base object first; with
// several bases their addresses differ.
void *TVeltoEditorAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    if (type == QAccessible::EditableTextInterface)
        return static_cast<QAccessibleEditableTextInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State TVeltoEditorAccessible::state() const
{
    QAccessible::State s = QAccessibleWidget::state();
    s.editable = true;
    s.multiLine = true;
    s.selectableText = true;
    return s;
}

QString TVeltoEditorAccessible::text(QAccessible::Text kind) const
{
    if (kind == QAccessible::Value)
        return Spoken().Text;
    return QAccessibleWidget::text(kind);
}

void TVeltoEditorAccessible::setText(QAccessible::Text kind, const QString &text)
{
    if (kind != QAccessible::Value) {
        QAccessibleWidget::setText(kind, text);
        return;
    }
    Editor()->selectAll();
    Editor()->InsertTextWithEmoji(text);
}

// Starts has one entry per document position. For "a", an emoji of two UTF-16 units and "b", the
// text is 4 long and Starts is 0, 1, 3, 4.
TVeltoEditorAccessible::TSpoken TVeltoEditorAccessible::Spoken() const
{
    TSpoken spoken;
    for (const TRichItem &item : RichItemsOf(*Editor()->document())) {
        if (item.Kind == TRichItem::kText) {
            for (qsizetype i = 0; i < item.Text.size(); ++i)
                spoken.Starts.push_back(int(spoken.Text.size() + i));
            spoken.Text += item.Text;
        } else {
            spoken.Starts.push_back(int(spoken.Text.size()));
            spoken.Text +=
                item.Kind == TRichItem::kEmoji ? EmojiText(item.Code) : QStringLiteral("\n");
        }
    }
    // The entry for the document's end lets a caret behind the last character be mapped, and keeps
    // the table from being empty, which OffsetOf relies on.
    spoken.Starts.push_back(int(spoken.Text.size()));
    return spoken;
}

// Positions outside the document are drawn to its start or end.
int TVeltoEditorAccessible::OffsetOf(const TSpoken &spoken, int position)
{
    const int last = int(spoken.Starts.size()) - 1;
    return spoken.Starts[size_t(std::clamp(position, 0, last))];
}

// With Starts 0, 1, 3, 4, offset 2 lies inside the emoji: the first greater entry is 3 at index 2,
// so the position is 1. Negative offsets give 0 and those past the end give the last position.
int TVeltoEditorAccessible::PositionOf(const TSpoken &spoken, int offset)
{
    // The last position that starts at or before the offset.
    const auto after = std::upper_bound(spoken.Starts.begin(), spoken.Starts.end(), offset);
    return after == spoken.Starts.begin() ? 0 : int(after - spoken.Starts.begin()) - 1;
}

void TVeltoEditorAccessible::selection(int selectionIndex, int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = 0;
    const QTextCursor cursor = Editor()->textCursor();
    if (selectionIndex != 0 || !cursor.hasSelection())
        return;
    const TSpoken spoken = Spoken();
    *startOffset = OffsetOf(spoken, cursor.selectionStart());
    *endOffset = OffsetOf(spoken, cursor.selectionEnd());
}

int TVeltoEditorAccessible::selectionCount() const
{
    return Editor()->textCursor().hasSelection() ? 1 : 0;
}

// The anchor goes to the start and the caret to the end; equal offsets only move the caret. The
// cursor is a copy, so nothing shows until it is set back.
void TVeltoEditorAccessible::SelectRange(int startOffset, int endOffset)
{
    const TSpoken spoken = Spoken();
    QTextCursor cursor = Editor()->textCursor();
    cursor.setPosition(PositionOf(spoken, startOffset));
    cursor.setPosition(PositionOf(spoken, endOffset), QTextCursor::KeepAnchor);
    Editor()->setTextCursor(cursor);
}

void TVeltoEditorAccessible::addSelection(int startOffset, int endOffset)
{
    SelectRange(startOffset, endOffset);
}

void TVeltoEditorAccessible::removeSelection(int selectionIndex)
{
    if (selectionIndex != 0)
        return;
    QTextCursor cursor = Editor()->textCursor();
    cursor.clearSelection();
    Editor()->setTextCursor(cursor);
}

void TVeltoEditorAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex == 0)
        SelectRange(startOffset, endOffset);
}

int TVeltoEditorAccessible::cursorPosition() const
{
    return OffsetOf(Spoken(), Editor()->textCursor().position());
}

void TVeltoEditorAccessible::setCursorPosition(int position)
{
    SelectRange(position, position);
}

QString TVeltoEditorAccessible::text(int startOffset, int endOffset) const
{
    const QString all = Spoken().Text;
    const int from = std::clamp(startOffset, 0, int(all.size()));
    // The lower bound is from, so a reversed range gives an empty string instead of a negative
    // length.
    const int to = std::clamp(endOffset, from, int(all.size()));
    return all.mid(from, to - from);
}

int TVeltoEditorAccessible::characterCount() const
{
    // Counts UTF-16 units of the spoken text, so the example in Spoken gives 4 although the
    // document holds 3 characters.
    return int(Spoken().Text.size());
}

QRect TVeltoEditorAccessible::characterRect(int offset) const
{
    // Moves only a copy of the cursor, so asking for a place leaves the user's caret and selection
    // alone.
    QTextCursor cursor = Editor()->textCursor();
    cursor.setPosition(PositionOf(Spoken(), offset));
    const QRect caret = Editor()->cursorRect(cursor);
    return QRect(Editor()->viewport()->mapToGlobal(caret.topLeft()), caret.size());
}

int TVeltoEditorAccessible::offsetAtPoint(const QPoint &point) const
{
    const QPoint local = Editor()->viewport()->mapFromGlobal(point);
    // Without this test a point outside would be mapped to the nearest character.
    if (!Editor()->viewport()->rect().contains(local))
        return -1;
    return OffsetOf(Spoken(), Editor()->cursorForPosition(local).position());
}

void TVeltoEditorAccessible::scrollToSubstring(int startIndex, int endIndex)
{
    // ensureCursorVisible follows the caret, so the range has to become the selection first.
    SelectRange(startIndex, endIndex);
    Editor()->ensureCursorVisible();
}

QString TVeltoEditorAccessible::attributes(int offset, int *startOffset, int *endOffset) const
{
    // Plain text and emoji only: nothing to tell beyond the characters.
    *startOffset = *endOffset = offset;
    return QString();
}

void TVeltoEditorAccessible::deleteText(int startOffset, int endOffset)
{
    replaceText(startOffset, endOffset, QString());
}

void TVeltoEditorAccessible::insertText(int offset, const QString &text)
{
    replaceText(offset, offset, text);
}

void TVeltoEditorAccessible::replaceText(int startOffset, int endOffset, const QString &text)
{
    SelectRange(startOffset, endOffset);
    // InsertTextWithEmoji returns at once on empty text and would leave the selection standing, so
    // a pure deletion has its own branch.
    if (text.isEmpty())
        Editor()->textCursor().removeSelectedText();
    else
        Editor()->InsertTextWithEmoji(text);
}
