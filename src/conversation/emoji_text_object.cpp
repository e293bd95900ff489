/*
 * Puts emoji into an editor's text as inline objects. MakeFormat packs an emoji's code into a
 * character format; the document layout later calls intrinsicSize to reserve the space and
 * drawObject to paint, which reads the code back with CodeOf. Without EmojiMan the objects take no
 * space and are not painted.
 */
#include "conversation/emoji_text_object.h"

#include "platform/canvas.h"
#include "render/emoji_man.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QTextCharFormat>
#include <QTextEdit>

TRVSmileItemInfo::TRVSmileItemInfo(QTextEdit *editor) : QObject(editor), Editor(editor)
{
    // Registered with the layout the document has now; a document given to the editor later would
    // not know this handler.
    editor->document()->documentLayout()->registerHandler(kEmojiObjectType, this);
}

QSizeF TRVSmileItemInfo::intrinsicSize(QTextDocument *, int, const QTextFormat &)
{
    return EmojiMan ? QSizeF(EmojiMan->GetEmojiSize(0, false)) : QSizeF();
}

void TRVSmileItemInfo::drawObject(QPainter *painter, const QRectF &rect, QTextDocument *, int pos,
                                  const QTextFormat &format)
{
    if (!EmojiMan)
        return;
    // The selection is half open: from 3 to 5 it covers positions 3 and 4.
    const QTextCursor cursor = Editor->textCursor();
    const bool selected =
        cursor.hasSelection() && pos >= cursor.selectionStart() && pos < cursor.selectionEnd();
    Canvas canvas(*painter);
    const QSize size = EmojiMan->GetEmojiSize(0, false);
    EmojiMan->DrawEmoji(canvas, QRect(rect.topLeft().toPoint(), size),
                        TEmoji::Unpack(CodeOf(format)), 0, false, nullptr, false,
                        selected ? 200 : 255);
}

// On false the caller's format is left untouched. The text is fetched only to learn whether the
// catalogue knows the emoji.
bool TRVSmileItemInfo::MakeFormat(uint32_t code, QTextCharFormat &format)
{
    const TEmoji emoji = TEmoji::Unpack(code);
    QString text;
    if ((emoji.Flags & kEmojiEmptyPlace) || !EmojiMan || !EmojiMan->GetTextByEmoji(emoji, text))
        return false;
    format = QTextCharFormat();
    format.setObjectType(kEmojiObjectType);
    format.setProperty(kEmojiCodeProperty, code);
    format.setVerticalAlignment(QTextCharFormat::AlignMiddle);
    return true;
}

bool TRVSmileItemInfo::IsEmojiFormat(const QTextFormat &format)
{
    return format.objectType() == kEmojiObjectType;
}

uint32_t TRVSmileItemInfo::CodeOf(const QTextFormat &format)
{
    // A format without the property yields 0.
    return format.property(kEmojiCodeProperty).toUInt();
}
