/*
 * Turns a composer document into plain text, cuts text into pieces that fit one message, and
 * converts text typed in the wrong keyboard layout. RichItemsOf walks blocks and fragments into a
 * flat item list, from which the plain-text and message routines build their strings. Splitting
 * then works on flat text plus a list of emoji positions, so it needs no document. The layout
 * conversion picks a direction from the text, looks up the layout to switch to and edits the
 * document one character at a time. EmojiMan and LangMan may be null; emoji then have no text and
 * the layout rows are unusable.
 */
#include "conversation/rich_text_utils.h"

#include "conversation/composer_editor.h"
#include "conversation/emoji_text_object.h"
#include "foundation/lang_strings.h"
#include "foundation/record_lists.h"
#include "foundation/text_utils.h"
#include "render/emoji_man.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace
{

constexpr char16_t kLineSeparator = 0x2028;
constexpr char16_t kObjectChar = 0xFFFC;
const QString kCrLf = QStringLiteral("\r\n");

// Line separators become new-line items and object characters are dropped; neither ends up in a
// text item.
void AddText(std::vector<TRichItem> &items, const QString &text)
{
    // A line break typed with Shift+Enter stays inside its block; it is a new line all the same.
    qsizetype from = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != kLineSeparator && text[i] != kObjectChar)
            continue;
        if (i > from)
            items.push_back({TRichItem::kText, text.mid(from, i - from), 0});
        if (i < text.size() && text[i] == kLineSeparator)
            items.push_back({TRichItem::kNewLine, {}, 0});
        from = i + 1;
    }
}

// A layout text is a language (4 hexadecimal digits) or a layout handle (8); 0 otherwise.
uint32_t LayoutValue(const QString &text)
{
    // "0409" gives 0x409. "0000" also yields 0, so it counts as no layout, like text that does not
    // parse.
    if (text.size() != 4 && text.size() != 8)
        return 0;
    bool ok = false;
    const uint32_t v = text.toUInt(&ok, 16);
    return ok ? v : 0;
}

// The unit at I: a surrogate pair counts as one, as does a whole emoji.
int32_t UnitLength(const QString &text, qsizetype i, const std::vector<int32_t> &emojiLen)
{
    // Only an emoji's first unit holds a length, so the caller has to advance by the returned
    // count to stay on unit starts.
    if (emojiLen[size_t(i)] > 0)
        return emojiLen[size_t(i)];
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
        return 2;
    return 1;
}

// Where a full piece may be cut, after the delimiter: the last blank, else the last line feed,
// full stop or comma, each counting only at positions 2 to length - 1 of the piece (1-based).
qsizetype CutPosition(const QString &piece)
{
    // The order of the delimiters is a priority: an early blank wins over a later full stop.
    for (const QChar delimiter : {QChar(u' '), QChar(u'\n'), QChar(u'.'), QChar(u',')}) {
        // For "ab cd." the search starts at index 4 and finds the blank at 2; the result 3 sends
        // "ab " and keeps "cd.".
        const qsizetype at = piece.lastIndexOf(delimiter, piece.size() - 2);
        if (at >= 1)
            return at + 1;
    }
    return 0;
}

} // namespace

QString EmojiText(uint32_t code)
{
    return EmojiMan ? EmojiMan->GetEmojiText(TEmoji::Unpack(code)) : QString();
}

std::vector<TRichItem> RichItemsOf(const QTextDocument &doc)
{
    std::vector<TRichItem> items;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        // New lines stand between blocks, so three blocks give two of them and a single empty
        // block gives no item at all.
        if (block != doc.begin())
            items.push_back({TRichItem::kNewLine, {}, 0});
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            if (TRVSmileItemInfo::IsEmojiFormat(fragment.charFormat())) {
                // Two neighbouring emoji with the same code share one fragment.
                const uint32_t code = TRVSmileItemInfo::CodeOf(fragment.charFormat());
                for (int i = 0; i < fragment.length(); ++i)
                    items.push_back({TRichItem::kEmoji, {}, code});
            } else {
                AddText(items, fragment.text());
            }
        }
    }
    return items;
}

QString RVGetPlainText(const QTextDocument &doc, bool *hasEmoji)
{
    QString text;
    bool emoji = false;
    for (const TRichItem &item : RichItemsOf(doc)) {
        if (item.Kind == TRichItem::kNewLine) {
            text += kCrLf;
        } else if (item.Kind == TRichItem::kEmoji) {
            text += EmojiText(item.Code);
            emoji = true;
        } else {
            text += item.Text;
        }
    }
    if (hasEmoji)
        *hasEmoji = emoji;
    return text;
}

// Blanks and line breaks count as content: two empty blocks give CR LF, which is not empty.
bool IsEditorEmpty(const QTextDocument &doc)
{
    return RVGetPlainText(doc).isEmpty();
}

bool RVSplitToMessages(const QTextDocument &doc, TMsgTextList &list)
{
    QString text;
    TIndexList emoji;
    const QString doubleBreak = kCrLf + kCrLf;
    for (const TRichItem &item : RichItemsOf(doc)) {
        if (item.Kind == TRichItem::kNewLine) {
            // At most one empty line survives between lines of text.
            if (!text.endsWith(doubleBreak))
                text += kCrLf;
        } else if (item.Kind == TRichItem::kEmoji) {
            const QString e = EmojiText(item.Code);
            // Taken before the emoji's text is appended, so the size is its 0-based start and the
            // + 1 makes it 1-based: after "Hi " it is 4.
            emoji.AddUnique(int32_t(text.size()) + 1, int32_t(e.size()));
            text += e;
        } else {
            text += item.Text;
        }
    }
    return SplitTextToMessages(text, emoji, list);
}

bool SplitTextToMessages(const QString &text, const TIndexList &emoji, TMsgTextList &list)
{
    if (text.isEmpty())
        return false;
    // The list may already hold pieces, so the result compares counts and tells whether this call
    // added one.
    const int32_t before = list.Count();
    auto put = [&list](const QString &piece, bool flag) {
        const QString trimmed = TrimBlanks(piece);
        if (!trimmed.isEmpty())
            list.PutText(0, trimmed, flag);
    };
    if (text.size() <= kMaxMessageLength) {
        put(text, emoji.Count() > 0);
        return list.Count() > before;
    }
    // One entry per unit of the text: the emoji's length at its first unit, 0 elsewhere. Records
    // that start outside the text are ignored.
    std::vector<int32_t> emojiLen(size_t(text.size()), 0);
    for (const TIndexLenRec &rec : emoji) {
        if (rec.Index >= 1 && rec.Index <= text.size() && rec.Len > 0)
            emojiLen[size_t(rec.Index - 1)] = rec.Len;
    }
    QString piece;
    bool flag = false;
    for (qsizetype i = 0; i < text.size();) {
        const int32_t len = UnitLength(text, i, emojiLen);
        // An emoji or a surrogate pair that would not fit goes whole into the next piece.
        if (len > 1 && piece.size() + len > kMaxMessageLength) {
            // With 3599 units held, a surrogate pair would make 3601, so the 3599 go out as they
            // are, without a search for a delimiter.
            put(piece, flag);
            piece.clear();
        }
        if (emojiLen[size_t(i)] > 0)
            flag = true;
        piece += text.mid(i, len);
        i += len;
        if (piece.size() < kMaxMessageLength)
            continue;
        // With 3600 units and the last blank at index 3589, 3590 units go out and 10 start the
        // next piece. The flag stays set, because an emoji may be among the units carried over.
        if (const qsizetype cut = CutPosition(piece)) {
            put(piece.left(cut), flag);
            piece.remove(0, cut);
        } else {
            // Without a delimiter the whole piece goes out and nothing is carried over, so the
            // flag can start afresh.
            put(piece, flag);
            piece.clear();
            flag = false;
        }
    }
    put(piece, flag);
    return list.Count() > before;
}

TLayoutRows LayoutRowsFromLanguage()
{
    if (!LangMan)
        return {};
    // The four texts fill the struct by position: first layout, first row, second layout, second
    // row.
    return {LangMan->GetString(10001), LangMan->GetString(10002), LangMan->GetString(10003),
            LangMan->GetString(10004)};
}

bool DetectLayoutDirection(const TLayoutRows &rows, const QString &text)
{
    if (!rows.Usable())
        return false;
    // Only the first 128 units are examined. False also means that no letter was found in either
    // row, and the conversion then runs from the second row to the first.
    const qsizetype n = std::min<qsizetype>(text.size(), 128);
    for (qsizetype i = 0; i < n; ++i) {
        const QChar ch = text[i];
        if (!ch.isLetter())
            continue;
        if (rows.FirstRow.contains(ch))
            return true;
        if (rows.SecondRow.contains(ch))
            return false;
    }
    return false;
}

bool ConvertLayoutChar(const TLayoutRows &rows, QChar &ch, bool forward)
{
    if (!rows.Usable())
        return false;
    const QString &from = forward ? rows.FirstRow : rows.SecondRow;
    const QString &to = forward ? rows.SecondRow : rows.FirstRow;
    const qsizetype at = from.indexOf(ch);
    if (at < 0)
        return false;
    // Usable() has checked that both rows are equally long, so an index from one is valid in the
    // other.
    ch = to[at];
    return true;
}

uint32_t FindKeyboardLayout(const TLayoutRows &rows, bool second,
                            const QList<TKeyboardLayout> &installed)
{
    const QString &name = second ? rows.SecondLayout : rows.FirstLayout;
    const uint32_t v = LayoutValue(name);
    if (v == 0)
        return 0;
    if (name.size() == 8) {
        for (const TKeyboardLayout &layout : installed) {
            if (layout.Handle == v)
                return layout.Handle;
        }
        return 0;
    }
    bool languageFound = false;
    for (const TKeyboardLayout &layout : installed) {
        // For "0409" a handle of 0x04090409, with the language in both halves, is preferred. If
        // the language is installed only under other handles, the bare value 0x409 is returned
        // instead of a handle.
        if ((layout.Handle & 0xFFFF) == v && (layout.Handle >> 16) == v)
            return layout.Handle;
        languageFound = languageFound || (layout.Handle & 0xFFFF) == v;
    }
    return languageFound ? v : 0;
}

uint32_t ConvertKeyboardLayout(TVeltoEditor &editor, const TLayoutRows &rows,
                               const QList<TKeyboardLayout> &installed)
{
    // Texts that name no usable layouts switch the conversion off: nothing changes.
    if (!rows.Usable() || !LayoutValue(rows.FirstLayout) || !LayoutValue(rows.SecondLayout))
        return 0;
    QTextDocument &doc = *editor.document();
    QTextCursor cursor = editor.textCursor();
    // characterCount() includes the final paragraph separator, which is not to be converted.
    int first = 0, last = doc.characterCount() - 1;
    QString text;
    if (cursor.hasSelection()) {
        first = cursor.selectionStart();
        last = cursor.selectionEnd();
        text = cursor.selectedText();
    } else {
        text = RVGetPlainText(doc);
    }
    if (text.isEmpty())
        return 0;
    const bool forward = DetectLayoutDirection(rows, text);
    // Forward conversion produces second-row characters, so the layout to switch to is the second
    // one.
    const uint32_t layout = FindKeyboardLayout(rows, forward, installed);
    editor.LockUpdate();
    QTextCursor edit(&doc);
    // The edit block makes all replacements a single undo step.
    edit.beginEditBlock();
    for (int pos = first; pos < last; ++pos) {
        QChar ch = doc.characterAt(pos);
        // Emoji are objects and surrogate halves are no letters of either row.
        if (ch.isSurrogate() || ch == QChar(kObjectChar) || !ConvertLayoutChar(rows, ch, forward))
            continue;
        edit.setPosition(pos);
        edit.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
        // One character replaces one, so Pos and Last stay valid throughout. The edit cursor
        // stands just behind the selected character, so charFormat() is that character's own
        // format.
        edit.insertText(QString(ch), edit.charFormat());
    }
    edit.endEditBlock();
    // Drops the selection and leaves the caret behind the converted text.
    cursor.setPosition(last);
    editor.setTextCursor(cursor);
    editor.UnlockUpdate();
    return layout;
}
