#include "emoji_fixture.h"

#include "conversation/composer_editor.h"
#include "conversation/emoji_text_object.h"
#include "conversation/rich_text_utils.h"
#include "render/emoji_table.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>

namespace torva::test
{
namespace
{

class ComposerEditor : public EmojiFixture
{
protected:
    void SetUp() override
    {
        EmojiFixture::SetUp();
        editor = std::make_unique<TVeltoEditor>(nullptr, false);
    }
    void TearDown() override
    {
        editor.reset();
        EmojiFixture::TearDown();
    }

    QString Plain() const { return RVGetPlainText(*editor->document()); }
    int EmojiObjects() const
    {
        int n = 0;
        for (const TRichItem &item : RichItemsOf(*editor->document()))
            n += item.Kind == TRichItem::kEmoji;
        return n;
    }

    std::unique_ptr<TVeltoEditor> editor;
};

QString U(const char32_t *s)
{
    return QString::fromUcs4(s);
}

TEST_F(ComposerEditor, InsertedTextIsSanitisedButNeverLosesWhatItMeans)
{
    struct Case {
        const char *what;
        QString in;
        QString plain;
        int emoji;
    };
    const Case cases[] = {
        {"style toggles dropped",
         U(U"a\x01"
           "b\x02"
           "c"),
         "abc", 0},
        {"other controls dropped, tab kept", U(U"a\x07\tb\x1b"), "a\tb", 0},
        {"a NUL ends the text", QString::fromUtf16(u"ab\0cd", 5), "ab", 0},
        {"Devanagari conjunct keeps its joiner", U(U"\u0915\u094D\u200D\u0937"),
         U(U"\u0915\u094D\u200D\u0937"), 0},
        {"Malayalam chillu keeps its joiner", U(U"\u0D28\u0D4D\u200D"), U(U"\u0D28\u0D4D\u200D"),
         0},
        {"stray selectors and joiners stay text", U(U"x\uFE0Fy\uFE0E\u200Dz"),
         U(U"x\uFE0Fy\uFE0E\u200Dz"), 0},
        {"object characters dropped", U(U"a\uFFFCb"), "ab", 0},
        {"line breaks of every kind", U(U"a\r\nb\rc\u2028d\u2029e"), "a\r\nb\r\nc\r\nd\r\ne", 0},
        {"emoji become objects", U(U"hi \U0001F600\U0001F600!"), U(U"hi \U0001F600\U0001F600!"), 2},
        {"a joiner after an emoji stays", U(U"\U0001F600\u200Dq"), U(U"\U0001F600\u200Dq"), 1},
    };
    for (const Case &c : cases) {
        editor->clear();
        editor->InsertTextWithEmoji(c.in);
        EXPECT_EQ(Plain(), c.plain) << c.what;
        EXPECT_EQ(EmojiObjects(), c.emoji) << c.what;
    }
    // One undo step takes the whole insertion back.
    editor->clear();
    editor->InsertTextWithEmoji(U(U"a\U0001F600b\nc"));
    editor->undo();
    EXPECT_EQ(Plain(), QString());
}

// Every emoji of the catalogue goes in as its text and comes out as the same text, as exactly one
// object: what a draft or a paste relies on.
TEST_F(ComposerEditor, EveryCatalogueEmojiSurvivesTheRoundTrip)
{
    int checked = 0;
    for (const TEmojiTableEntry &entry : BuiltInEmojiTable()) {
        if (entry.Emoji.Flags & kEmojiEmptyPlace)
            continue;
        const QString text = EmojiMan->GetEmojiText(entry.Emoji);
        editor->clear();
        editor->InsertTextWithEmoji(text);
        ASSERT_EQ(EmojiObjects(), 1) << entry.Key.toStdString();
        ASSERT_EQ(Plain(), text) << entry.Key.toStdString();
        ++checked;
    }
    EXPECT_GT(checked, 1000);
}

TEST_F(ComposerEditor, EmojiByCodeRefusesWhatCannotBeDrawn)
{
    EXPECT_TRUE(editor->InsertEmoji(GrinCode()));
    TEmoji empty = TEmoji::Unpack(GrinCode());
    empty.Flags |= kEmojiEmptyPlace;
    EXPECT_FALSE(editor->InsertEmoji(empty.Packed()));
    EXPECT_FALSE(editor->InsertEmoji(0xFFFFFFu));
    EXPECT_EQ(EmojiObjects(), 1);
    // Text typed after it is text again.
    editor->textCursor().insertText(QStringLiteral("x"));
    EXPECT_EQ(Plain(), Grin() + "x");
}

TEST_F(ComposerEditor, CopyLeavesOnlyPlainTextWithEmojiCharacters)
{
    editor->InsertTextWithEmoji(QStringLiteral("a") + Grin() + "b\n" + Grin());
    editor->selectAll();
    editor->copy();
    const QMimeData *data = QApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->formats(), QStringList{QStringLiteral("text/plain")});
    EXPECT_EQ(data->text(), QStringLiteral("a") + Grin() + "b\n" + Grin());

    // Pasting it back makes objects again.
    editor->clear();
    editor->paste();
    EXPECT_EQ(EmojiObjects(), 2);
    EXPECT_EQ(Plain(), QStringLiteral("a") + Grin() + "b\r\n" + Grin());
}

// A screen reader hears each emoji as its own characters, never as the object character that
// holds it, and every offset it uses counts in what it hears.
TEST_F(ComposerEditor, AScreenReaderReadsTheEmojiThemselves)
{
    const QString said = QStringLiteral("hi ") + Grin() + QStringLiteral(" you\n") + Grin() + "!";
    editor->InsertTextWithEmoji(said);
    QAccessibleInterface *reader = QAccessible::queryAccessibleInterface(editor.get());
    ASSERT_NE(reader, nullptr);
    QAccessibleTextInterface *text = reader->textInterface();
    ASSERT_NE(text, nullptr);
    ASSERT_NE(reader->editableTextInterface(), nullptr);
    EXPECT_EQ(text->characterCount(), int(said.size()));
    EXPECT_EQ(text->text(0, text->characterCount()), said);
    EXPECT_EQ(reader->text(QAccessible::Value), said);

    // The caret before and after each emoji, as the document counts and as the reader does.
    const int grin = int(Grin().size());
    struct Place {
        int Position;
        int Offset;
    };
    for (const Place &place : {Place{3, 3}, Place{4, 3 + grin}, Place{9, 8 + grin},
                               Place{10, 8 + 2 * grin}, Place{11, int(said.size())}}) {
        QTextCursor cursor = editor->textCursor();
        cursor.setPosition(place.Position);
        editor->setTextCursor(cursor);
        EXPECT_EQ(text->cursorPosition(), place.Offset) << place.Position;
    }

    // A selection made by the reader over the first emoji takes exactly that emoji.
    text->setSelection(0, 3, 3 + grin);
    EXPECT_EQ(editor->textCursor().selectionStart(), 3);
    EXPECT_EQ(editor->textCursor().selectionEnd(), 4);
    int from = -1, to = -1;
    text->selection(0, &from, &to);
    EXPECT_EQ(from, 3);
    EXPECT_EQ(to, 3 + grin);

    // A value the reader sets replaces the text, its emoji made objects again.
    reader->setText(QAccessible::Value, Grin() + QStringLiteral("x"));
    EXPECT_EQ(EmojiObjects(), 1);
    EXPECT_EQ(Plain(), Grin() + QStringLiteral("x"));
    EXPECT_EQ(text->text(0, text->characterCount()), Grin() + QStringLiteral("x"));
}

TEST_F(ComposerEditor, RichPasteTakesTheTextOnly)
{
    auto *data = new QMimeData;
    data->setHtml(QStringLiteral("<b>bold</b> <img src='x.png'>"));
    data->setText(QStringLiteral("bold ") + Grin());
    QApplication::clipboard()->setMimeData(data);
    editor->paste();
    EXPECT_EQ(Plain(), QStringLiteral("bold ") + Grin());
    EXPECT_EQ(EmojiObjects(), 1);
    // No character took a format from the markup.
    const QTextBlock block = editor->document()->begin();
    EXPECT_FALSE(block.begin().fragment().charFormat().font().bold());
}

TEST_F(ComposerEditor, LockIsAFlagNotACounter)
{
    editor->LockUpdate();
    editor->LockUpdate();
    EXPECT_TRUE(editor->UpdateLocked());
    editor->UnlockUpdate();
    EXPECT_FALSE(editor->UpdateLocked());
    EXPECT_TRUE(editor->updatesEnabled());
}

} // namespace
} // namespace torva::test
