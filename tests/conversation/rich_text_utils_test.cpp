/*
 * Checks how text is cut into messages, how the editor's document is read back as plain text, and
 * how text typed in the wrong keyboard layout is converted. Tests on strings and layout rows call
 * the functions directly; DocumentTest first puts text and emoji into a real editor and works on
 * its document. Split results are copied into Piece values, so that whole lists can be compared
 * and printed on failure.
 */
#include "emoji_fixture.h"

#include "conversation/composer_editor.h"
#include "conversation/rich_text_utils.h"
#include "foundation/record_lists.h"

#include <QTextCursor>

namespace torva::test
{
namespace
{

using RichTextUtils = EmojiFixture;

// In the results below Flag is true where the piece holds an emoji; a surrogate pair that is no
// emoji leaves it false.
struct Piece {
    QString Text;
    bool Flag;
    bool operator==(const Piece &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Piece &p)
{
    return out << "{" << p.Text.size() << " units: " << p.Text.left(12).toStdString() << "…, "
               << p.Flag << "}";
}

std::vector<Piece> Split(const QString &text, const TIndexList &emoji = {})
{
    TMsgTextList list;
    SplitTextToMessages(text, emoji, list);
    std::vector<Piece> pieces;
    for (const TMsgTextRec &rec : list)
        pieces.push_back({rec.Text, rec.Flag});
    return pieces;
}

QString A(int n, char c = 'a')
{
    return QString(n, QChar(c));
}

TEST_F(RichTextUtils, SplitCutsAtTheLimitWithoutBreakingUnits)
{
    const QString grin = Grin();
    const QString astral = QString::fromUcs4(U"\U00010000"); // no emoji
    TIndexList emojiAt3600;
    // Positions count from 1: after 3599 letters the emoji takes units 3600 and 3601.
    emojiAt3600.AddUnique(3600, 2);
    struct Case {
        const char *what;
        QString text;
        TIndexList emoji;
        std::vector<Piece> expected;
    };
    // A piece holds at most 3600 units. Blanks and line breaks at a cut are dropped, while a comma
    // stays with the first piece. In the first blank case the blanks are at 100 and 3600, so the
    // cut falls at 100 and leaves 99 letters. With a blank at position 1 a full 3600 units are
    // taken and the leading blank is dropped, leaving 3599 letters.
    const std::vector<Case> cases = {
        {"exactly the limit", A(3600), {}, {{A(3600), false}}},
        {"one over, no delimiter", A(3601), {}, {{A(3600), false}, {"a", false}}},
        {"eight thousand", A(8000), {}, {{A(3600), false}, {A(3600), false}, {A(800), false}}},
        {"a blank at 3600 does not count; the last one before it does",
         A(99) + ' ' + A(3499) + ' ' + A(10, 'b'),
         {},
         {{A(99), false}, {A(3499) + ' ' + A(10, 'b'), false}}},
        {"a line feed wins over a later full stop",
         A(38) + "\r\n" + A(9) + '.' + A(3560),
         {},
         {{A(38), false}, {A(9) + '.' + A(3560), false}}},
        {"a comma when nothing else",
         A(200) + ',' + A(3500),
         {},
         {{A(200) + ',', false}, {A(3500), false}}},
        {"a blank at position 1 does not count",
         ' ' + A(3700),
         {},
         {{A(3599), false}, {A(101), false}}},
        {"an emoji ending at 3601 moves whole",
         A(3599) + grin + 'b',
         emojiAt3600,
         {{A(3599), false}, {grin + 'b', true}}},
        {"a surrogate pair at 3600-3601 moves whole",
         A(3599) + astral + 'b',
         {},
         {{A(3599), false}, {astral + 'b', false}}},
        {"blanks only", QString(5000, u' '), {}, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Split(c.text, c.emoji), c.expected) << c.what;
}

class DocumentTest : public RichTextUtils
{
protected:
    void SetUp() override
    {
        RichTextUtils::SetUp();
        editor = std::make_unique<TVeltoEditor>(nullptr, false);
    }
    void TearDown() override
    {
        // The editor goes before the base fixture is torn down, the reverse of the order in SetUp.
        editor.reset();
        RichTextUtils::TearDown();
    }

    std::vector<Piece> SplitDocument()
    {
        TMsgTextList list;
        RVSplitToMessages(*editor->document(), list);
        std::vector<Piece> pieces;
        for (const TMsgTextRec &rec : list)
            pieces.push_back({rec.Text, rec.Flag});
        return pieces;
    }

    std::unique_ptr<TVeltoEditor> editor;
};

TEST_F(DocumentTest, PlainTextJoinsLinesAndGivesEmojiBack)
{
    editor->InsertTextWithEmoji(QStringLiteral("a\r\n\r\n\r\n\r\nb") + Grin());
    bool hasEmoji = false;
    EXPECT_EQ(RVGetPlainText(*editor->document(), &hasEmoji),
              QStringLiteral("a\r\n\r\n\r\n\r\nb") + Grin());
    EXPECT_TRUE(hasEmoji);
    // Three empty lines go out as one.
    EXPECT_EQ(SplitDocument(), (std::vector<Piece>{{"a\r\n\r\nb" + Grin(), true}}));

    // A line break inside a block (Shift+Enter) is a line break too.
    editor->clear();
    editor->textCursor().insertText(QStringLiteral("x") + QChar(0x2028) + "y");
    EXPECT_EQ(RVGetPlainText(*editor->document(), &hasEmoji), QStringLiteral("x\r\ny"));
    // The variable is still true from the first read, so this shows that a text without emoji sets
    // it back.
    EXPECT_FALSE(hasEmoji);
}

TEST_F(DocumentTest, EmptyMeansNoCharacterAtAll)
{
    EXPECT_TRUE(IsEditorEmpty(*editor->document()));
    // A single blank counts as content here, although a text of blanks splits into no message.
    editor->InsertTextWithEmoji(QStringLiteral(" "));
    EXPECT_FALSE(IsEditorEmpty(*editor->document()));
    editor->clear();
    ASSERT_TRUE(editor->InsertEmoji(GrinCode()));
    EXPECT_FALSE(IsEditorEmpty(*editor->document()));
    EXPECT_TRUE(SplitDocument() == (std::vector<Piece>{{Grin(), true}}));
}

// The language file's rows cut short: the same key gives position i of both rows.
TLayoutRows Rows()
{
    return {QStringLiteral("0409"), QStringLiteral("qwerty"), QStringLiteral("0419"),
            QStringLiteral("йцукен")};
}

TEST_F(RichTextUtils, LayoutsAreFoundByLanguageOrHandle)
{
    // The low 16 bits of a handle hold the language id; the boolean picks the second layout of the
    // rows when true.
    const QList<TKeyboardLayout> usRu = {{0x04090409, "en"}, {0x04190419, "ru"}};
    EXPECT_EQ(FindKeyboardLayout(Rows(), true, usRu), 0x04190419u);
    EXPECT_EQ(FindKeyboardLayout(Rows(), false, usRu), 0x04090409u);
    // A second layout of the language only: the language id itself.
    EXPECT_EQ(FindKeyboardLayout(Rows(), true, {{0xF0010419, "ru"}}), 0x0419u);
    EXPECT_EQ(FindKeyboardLayout(Rows(), true, {{0x04090409, "en"}}), 0u);
    TLayoutRows byHandle = Rows();
    // Eight digits name one handle exactly, so the earlier layout of the same language is passed
    // over.
    byHandle.SecondLayout = QStringLiteral("F0010419");
    EXPECT_EQ(FindKeyboardLayout(byHandle, true, {{0x04190419, "ru"}, {0xF0010419, "ru"}}),
              0xF0010419u);
    // Three digits match nothing, though 419 has the same value as 0419.
    byHandle.SecondLayout = QStringLiteral("419");
    EXPECT_EQ(FindKeyboardLayout(byHandle, true, usRu), 0u);

    // The first character found in either row decides. In the first text the digit, comma and
    // blank are skipped and q gives true, towards the second row; in the next, ю is not in the
    // shortened row, so й decides.
    EXPECT_TRUE(DetectLayoutDirection(Rows(), QStringLiteral("1, qй")));
    EXPECT_FALSE(DetectLayoutDirection(Rows(), QStringLiteral("ю? йq")));
    QChar ch = u'w';
    // Both w and ц stand at index 1 of their rows. Matching is case-sensitive, so W below is not
    // found.
    EXPECT_TRUE(ConvertLayoutChar(Rows(), ch, true));
    EXPECT_EQ(ch, QChar(u'ц'));
    EXPECT_TRUE(ConvertLayoutChar(Rows(), ch, false));
    EXPECT_EQ(ch, QChar(u'w'));
    ch = u'W';
    EXPECT_FALSE(ConvertLayoutChar(Rows(), ch, true));
}

TEST_F(DocumentTest, WrongLayoutConversionGoesBothWaysAndLeavesEmojiAlone)
{
    const QList<TKeyboardLayout> usRu = {{0x04090409, "en"}, {0x04190419, "ru"}};
    editor->InsertTextWithEmoji(QStringLiteral("qwe") + Grin() + "rty");
    // The text itself sets the direction: q sends it to the second layout, and the next call meets
    // й and goes back. The result is the handle of the layout converted to.
    EXPECT_EQ(ConvertKeyboardLayout(*editor, Rows(), usRu), 0x04190419u);
    EXPECT_EQ(RVGetPlainText(*editor->document()), QStringLiteral("йцу") + Grin() + "кен");
    EXPECT_EQ(ConvertKeyboardLayout(*editor, Rows(), usRu), 0x04090409u);
    EXPECT_EQ(RVGetPlainText(*editor->document()), QStringLiteral("qwe") + Grin() + "rty");
    EXPECT_FALSE(editor->UpdateLocked());

    // Only the selection, from inside the first word.
    QTextCursor cursor = editor->textCursor();
    // An emoji is one position in the document, so 1 to 6 covers w, e, the emoji, r and t; q and y
    // stay as they are.
    cursor.setPosition(1);
    cursor.setPosition(6, QTextCursor::KeepAnchor);
    editor->setTextCursor(cursor);
    ConvertKeyboardLayout(*editor, Rows(), usRu);
    EXPECT_EQ(RVGetPlainText(*editor->document()), QStringLiteral("qцу") + Grin() + "кеy");

    // Rows of different lengths switch it off.
    TLayoutRows broken = Rows();
    // With five characters against six the call returns 0 and leaves the text unchanged.
    broken.SecondRow.chop(1);
    editor->selectAll();
    editor->setTextCursor(QTextCursor(editor->document()));
    EXPECT_EQ(ConvertKeyboardLayout(*editor, broken, usRu), 0u);
    EXPECT_EQ(RVGetPlainText(*editor->document()), QStringLiteral("qцу") + Grin() + "кеy");
}

} // namespace
} // namespace torva::test
