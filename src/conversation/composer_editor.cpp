/*
 * Holds the text field in which every emoji is a single object character whose format carries its
 * code. Typed, pasted and committed emoji all pass through InsertTextWithEmoji, which sanitises
 * the text, splits it with the lexer and inserts runs and objects in one edit. Copying goes the
 * other way and turns the objects back into characters. Keys are offered to OnKeyDown first, then
 * to the base class, and OnKeyPress hears of what was typed. ReplayKey feeds a packed key back in
 * as ordinary key events.
 */
#include "conversation/composer_editor.h"

#include "conversation/composer_accessible.h"
#include "conversation/emoji_text_object.h"
#include "conversation/rich_text_utils.h"
#include "foundation/message_bus.h"
#include "foundation/text_lexer.h"
#include "platform/key_codes.h"

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocumentFragment>
#include <QTextFrame>

namespace
{

// What may enter the composer: tabs and line breaks of every kind become tabs and line feeds,
// other control characters and stray object characters go, and a NUL ends the text.
QString SanitiseInput(const QString &text)
{
    QString out;
    // Input beyond the limit is cut off, not refused.
    const qsizetype n = std::min(text.size(), kMaxInsertLength);
    out.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c == 0)
            break;
        if (c == u'\r') {
            // The line feed that follows adds the break, so "a\r\nb\rc" becomes "a\nb\nc". If the
            // limit cuts between the two, the carriage return is the last character and becomes
            // the break itself.
            if (i + 1 < n && text[i + 1] == u'\n')
                continue;
            out += u'\n';
        } else if (c == 0x2028 || c == 0x2029) {
            out += u'\n';
        } else if ((c < 0x20 && c != u'\t' && c != u'\n') || c == 0x7F || c == 0xFFFC) {
            continue;
        } else {
            out += QChar(c);
        }
    }
    return out;
}

bool IsEdgeKey(int key)
{
    return key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_PageUp ||
           key == Qt::Key_PageDown;
}

bool IsEmojiText(const QString &text)
{
    TVeltoLexer lexer;
    lexer.EmojiEnabled = true;
    lexer.SetText(text);
    return lexer.IsEmojiOnly();
}

// Letters and digits have the same codes in both sets; the few others are mapped by hand.
Qt::Key QtKeyOf(int vk)
{
    if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9'))
        return Qt::Key(vk);
    switch (vk) {
    case VK_RETURN:
        return Qt::Key_Return;
    case VK_BACK:
        return Qt::Key_Backspace;
    case VK_SPACE:
        return Qt::Key_Space;
    case VK_TAB:
        return Qt::Key_Tab;
    default:
        return Qt::Key_unknown;
    }
}

} // namespace

TVeltoEditor::TVeltoEditor(QWidget *parent, bool edgeKeysToViewer)
    : QTextEdit(parent), EdgeKeysToViewer(edgeKeysToViewer)
{
    new TRVSmileItemInfo(this);
    // Screen readers hear the emoji themselves, not the object characters that hold them.
    static const bool accessibleInstalled = [] {
        // The static initialiser runs once per process, however many editors are made.
        QAccessible::installFactory(&TVeltoEditorAccessible::Factory);
        return true;
    }();
    Q_UNUSED(accessibleInstalled);
    setFrameShape(QFrame::NoFrame);
    setAcceptRichText(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
    setLineWrapMode(QTextEdit::WidgetWidth);
    document()->setDocumentMargin(0);
    // Setting the document margin rewrites the root frame's margins, so the top margin has to be
    // set after it.
    QTextFrameFormat root = document()->rootFrame()->frameFormat();
    root.setTopMargin(2);
    document()->rootFrame()->setFrameFormat(root);
    verticalScrollBar()->setSingleStep(1);
    connect(this, &QTextEdit::textChanged, this, [this] {
        if (OnChange)
            OnChange();
    });
}

void TVeltoEditor::LockUpdate()
{
    UpdateLocked_ = true;
    setUpdatesEnabled(false);
}

void TVeltoEditor::UnlockUpdate()
{
    setUpdatesEnabled(true);
    UpdateLocked_ = false;
}

// Replaces the selection, if there is one. Under a lock the caller already holds, both the
// unlocking and the OnChange call are left to that caller.
void TVeltoEditor::InsertTextWithEmoji(const QString &source)
{
    const QString text = SanitiseInput(source);
    if (text.isEmpty())
        return;
    const bool locked = UpdateLocked_;
    if (!locked)
        LockUpdate();
    QTextCursor cursor = textCursor();
    // The edit block makes the whole insertion a single undo step, however many runs it has.
    cursor.beginEditBlock();
    const QTextCharFormat plain;
    TVeltoLexer lexer;
    lexer.EmojiEnabled = true;
    // The lexer reads this very buffer, so a token's pointer minus base is its index in text. The
    // string must not change during the loop.
    const char16_t *base = reinterpret_cast<const char16_t *>(text.utf16());
    lexer.SetText(base);
    qsizetype runStart = 0;
    for (lexer.Next(); lexer.Kind != tkEnd && lexer.Kind != tkNone; lexer.Next()) {
        QTextCharFormat format;
        // Other tokens, and emoji for which no format can be made, stay in the current run and go
        // in as text. For "hi", a two-unit emoji and "!", start is 2: "hi" goes in, then the
        // object, runStart becomes 4 and "!" follows after the loop.
        if (lexer.Kind != tkEmoji || !TRVSmileItemInfo::MakeFormat(lexer.Emoji.Packed(), format))
            continue;
        // The source between emoji goes in as it stands: joining the lexer's tokens would lose
        // the joiners, selectors and style toggles it skips.
        const qsizetype start = lexer.TokenPtr() - base;
        if (start > runStart)
            cursor.insertText(text.mid(runStart, start - runStart), plain);
        cursor.insertText(QString(QChar(0xFFFC)), format);
        runStart = start + lexer.TokenLen();
        // The emoji's presentation selector belongs to it: its text brings one back.
        if (runStart < text.size() && text[runStart] == QChar(0xFE0F))
            ++runStart;
    }
    if (runStart < text.size())
        cursor.insertText(text.mid(runStart), plain);
    cursor.endEditBlock();
    setTextCursor(cursor);
    if (!locked) {
        // The lock has to be off before OnChange, because the handler may ignore changes while
        // UpdateLocked is set.
        UnlockUpdate();
        if (OnChange)
            OnChange();
    }
}

// Returns false and inserts nothing when no format can be made for the code.
bool TVeltoEditor::InsertEmoji(uint32_t code)
{
    QTextCharFormat format;
    if (!TRVSmileItemInfo::MakeFormat(code, format))
        return false;
    QTextCursor cursor = textCursor();
    cursor.insertText(QString(QChar(0xFFFC)), format);
    // What is typed next is text again.
    setCurrentCharFormat(QTextCharFormat());
    setTextCursor(cursor);
    return true;
}

QMimeData *TVeltoEditor::createMimeDataFromSelection() const
{
    // The selection is copied into a document of its own so that the plain-text conversion sees
    // just that part. Line ends are reduced to line feeds.
    QTextDocument selection;
    QTextCursor(&selection).insertFragment(textCursor().selection());
    auto *data = new QMimeData;
    data->setText(RVGetPlainText(selection).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    return data;
}

bool TVeltoEditor::canInsertFromMimeData(const QMimeData *source) const
{
    return source && (source->hasText() || source->hasUrls() || source->hasImage());
}

void TVeltoEditor::insertFromMimeData(const QMimeData *source)
{
    if (!source)
        return;
    if (OnInsertData)
        OnInsertData(*source, Dropping);
    else
        InsertTextWithEmoji(MimeText(*source));
}

void TVeltoEditor::dropEvent(QDropEvent *event)
{
    // The base class calls insertFromMimeData from within this call, and the flag is how that
    // method tells a drop from a paste.
    Dropping = true;
    QTextEdit::dropEvent(event);
    Dropping = false;
}

void TVeltoEditor::keyPressEvent(QKeyEvent *event)
{
    const Qt::KeyboardModifiers mods =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    const bool edge = EdgeKeysToViewer && IsEdgeKey(event->key()) && mods == Qt::NoModifier;
    // Taken before the key is handled, to tell afterwards whether the caret moved. Only the four
    // plain edge keys are compared, and only if the constructor asked for it.
    const int before = CaretOffset();
    // True means the key is fully handled, so neither the base class nor OnKeyPress sees it.
    if (OnKeyDown && OnKeyDown(event))
        return;
    const QString typed = event->text();
    if (!typed.isEmpty() && IsEmojiText(typed)) {
        // An emoji typed (or sent by an input tool as a key) becomes an emoji object too.
        InsertTextWithEmoji(typed);
        if (OnKeyPress)
            OnKeyPress(event);
        return;
    }
    QTextEdit::keyPressEvent(event);
    if (edge && CaretOffset() == before) {
        // The caret is at its edge: the view scrolls as if Ctrl were held with the key.
        SendToMainWnd(AM_VIEWERKEY, uint64_t(VirtualKeyOf(*event)) | uint64_t(VK_CONTROL) << 16);
        return;
    }
    // Enter, Backspace and Escape give control characters, not printable ones, so they don't count
    // as typed text here.
    if (OnKeyPress && !typed.isEmpty() && typed[0].isPrint())
        OnKeyPress(event);
}

void TVeltoEditor::inputMethodEvent(QInputMethodEvent *event)
{
    const QString commit = event->commitString();
    // A commit is taken over only when no composition remains open; otherwise the base class has
    // to keep track of the preedit text.
    if (event->preeditString().isEmpty() && !commit.isEmpty() && IsEmojiText(commit)) {
        InsertTextWithEmoji(commit);
        event->accept();
        if (OnKeyPress)
            OnKeyPress(nullptr);
        return;
    }
    const bool committed = !event->commitString().isEmpty();
    QTextEdit::inputMethodEvent(event);
    if (committed && OnKeyPress)
        OnKeyPress(nullptr);
}

void TVeltoEditor::contextMenuEvent(QContextMenuEvent *event)
{
    if (OnContextPopup)
        OnContextPopup(event->globalPos());
    else
        QTextEdit::contextMenuEvent(event);
}

void TVeltoEditor::wheelEvent(QWheelEvent *event)
{
    if (OnMouseWheel)
        OnMouseWheel(event);
    else
        QTextEdit::wheelEvent(event);
}

// Bits 0 to 15 hold the virtual key, 16 to 23 the shift state and the upper 32 the character's
// code point. A packed value of 0 means no key.
void ReplayKey(QWidget *target, uint64_t packed)
{
    if (!target || packed == 0)
        return;
    const int vk = int(packed & 0xFFFF);
    const uint8_t shift = uint8_t(packed >> 16);
    const char32_t ch = char32_t(packed >> 32);
    Qt::KeyboardModifiers mods;
    if (shift & ssShift)
        mods |= Qt::ShiftModifier;
    if (shift & ssCtrl)
        mods |= Qt::ControlModifier;
    if (shift & ssAlt)
        mods |= Qt::AltModifier;
    const QString text = ch ? QString::fromUcs4(&ch, 1) : QString();
    // A key without a mapping becomes Key_unknown, but its character still travels in the text and
    // can be typed.
    const Qt::Key key = QtKeyOf(vk);
    // Posted events are handled after the current handler returns, in this order, and Qt deletes
    // them.
    QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyPress, key, mods, text));
    QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyRelease, key, mods, text));
}

QString MimeText(const QMimeData &data)
{
    return data.hasText() ? data.text() : QString();
}
