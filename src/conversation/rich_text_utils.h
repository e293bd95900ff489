#pragma once

#include "platform/desktop_input.h"

#include <QChar>
#include <QList>
#include <QString>

#include <cstdint>
#include <vector>

class QTextDocument;
class TIndexList;
class TMsgTextList;
class TVeltoEditor;

// The longest text one message carries, in UTF-16 units.
inline constexpr int32_t kMaxMessageLength = 3600;

// One item of a composer document as the walkers see it: a piece of text, an emoji or the start
// of a new line (a new block, or a line break inside one).
struct TRichItem {
    enum : uint8_t { kText, kEmoji, kNewLine };
    uint8_t Kind = kText;
    QString Text;
    uint32_t Code = 0;
};
std::vector<TRichItem> RichItemsOf(const QTextDocument &doc);
// The characters of an emoji item's code; empty without the emoji catalogue.
QString EmojiText(uint32_t code);

// The document's text with emoji as their characters and lines joined by CR LF, untrimmed.
QString RVGetPlainText(const QTextDocument &doc, bool *hasEmoji = nullptr);
bool IsEditorEmpty(const QTextDocument &doc);

// Cuts the document's text into pieces of at most kMaxMessageLength units, appended to List
// with the flag set where a piece may hold an emoji; true when the list holds any piece.
bool RVSplitToMessages(const QTextDocument &doc, TMsgTextList &list);
// The same over a flattened text; Emoji lists where each emoji's units begin (1-based) and how
// many there are.
bool SplitTextToMessages(const QString &text, const TIndexList &emoji, TMsgTextList &list);

// The two keyboard layouts of the wrong-layout conversion: each named by 4 hexadecimal digits
// (a language) or 8 (a layout handle), with the characters its key row produces; position i of
// both rows comes from the same key.
struct TLayoutRows {
    QString FirstLayout;
    QString FirstRow;
    QString SecondLayout;
    QString SecondRow;

    bool Usable() const { return !FirstRow.isEmpty() && FirstRow.size() == SecondRow.size(); }
};
// The rows as the loaded language file gives them.
TLayoutRows LayoutRowsFromLanguage();

// True when the text's first letter found in a row is one of the first row's.
bool DetectLayoutDirection(const TLayoutRows &rows, const QString &text);
// Maps one character to the other row (Forward: first to second); false when it is in neither.
bool ConvertLayoutChar(const TLayoutRows &rows, QChar &ch, bool forward);
// The installed layout the second (or first) layout text names, 0 for none.
uint32_t FindKeyboardLayout(const TLayoutRows &rows, bool second,
                            const QList<TKeyboardLayout> &installed);
// Converts the editor's selection, or its whole text, to the other layout in place, leaving
// emoji alone; returns the layout to switch to, 0 for none.
uint32_t ConvertKeyboardLayout(TVeltoEditor &editor, const TLayoutRows &rows,
                               const QList<TKeyboardLayout> &installed);
