#pragma once

#include <QObject>
#include <QTextFormat>
#include <QTextObjectInterface>

#include <cstdint>

class QTextCharFormat;
class QTextDocument;
class QTextEdit;

// The number by which the document walkers know an emoji among the composer's items.
inline constexpr int32_t kEmojiStyleNo = -1001;
// An emoji in a composer document is one U+FFFC character of this object type whose format
// carries the packed TEmoji; the text layout asks the handler below for its size and picture.
inline constexpr int kEmojiObjectType = QTextFormat::UserObject + 1;
inline constexpr int kEmojiCodeProperty = QTextFormat::UserProperty + 1;

// Sizes and paints the emoji objects of one editor's document from the catalogue's small sheet,
// centred on the line; an emoji inside the editor's selection is drawn at alpha 200.
class TRVSmileItemInfo : public QObject, public QTextObjectInterface
{
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)

public:
    // Registers itself with the editor's document layout; the editor owns it.
    explicit TRVSmileItemInfo(QTextEdit *editor);

    QSizeF intrinsicSize(QTextDocument *doc, int posInDocument, const QTextFormat &format) override;
    void drawObject(QPainter *painter, const QRectF &rect, QTextDocument *doc, int posInDocument,
                    const QTextFormat &format) override;

    // The format of an emoji object; false when the code is no drawable catalogue entry (an
    // empty picker place or a value the catalogue does not know would be an invisible item).
    static bool MakeFormat(uint32_t code, QTextCharFormat &format);
    static bool IsEmojiFormat(const QTextFormat &format);
    static uint32_t CodeOf(const QTextFormat &format);

private:
    QTextEdit *Editor;
};
