#pragma once

#include <QAccessibleWidget>

#include <vector>

class QAccessibleInterface;
class TVeltoEditor;

// What a screen reader gets of the composer: its text with every emoji as the emoji's own
// characters, where the document holds a single object character (U+FFFC) for each. Offsets are
// counted in that text and mapped to the document's positions both ways; an offset inside an
// emoji stands for the whole emoji.
class TVeltoEditorAccessible : public QAccessibleWidget,
                               public QAccessibleTextInterface,
                               public QAccessibleEditableTextInterface
{
public:
    explicit TVeltoEditorAccessible(TVeltoEditor *editor);

    // Asked by Qt for every object it makes an accessible for; answers only for composers.
    static QAccessibleInterface *Factory(const QString &className, QObject *object);

    void *interface_cast(QAccessible::InterfaceType type) override;
    QAccessible::State state() const override;
    QString text(QAccessible::Text kind) const override;
    void setText(QAccessible::Text kind, const QString &text) override;

    // ---- text ----
    void selection(int selectionIndex, int *startOffset, int *endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint &point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int *startOffset, int *endOffset) const override;

    // ---- editing ----
    void deleteText(int startOffset, int endOffset) override;
    void insertText(int offset, const QString &text) override;
    void replaceText(int startOffset, int endOffset, const QString &text) override;

private:
    // The spoken text and, for each position of the document and its end, where it starts there.
    struct TSpoken {
        QString Text;
        std::vector<int> Starts;
    };

    TVeltoEditor *Editor() const;
    TSpoken Spoken() const;
    static int OffsetOf(const TSpoken &spoken, int position);
    static int PositionOf(const TSpoken &spoken, int offset);
    void SelectRange(int startOffset, int endOffset);
};
