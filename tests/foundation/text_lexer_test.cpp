/*
 * Feeds short texts to the lexer and compares the tokens it hands out. Many tests go through Lex,
 * which sets the text and the emoji switch, calls Next until the end kind appears and copies each
 * token out. Tests of styles, positions and restarts drive a lexer directly, because its state has
 * to be read between calls. Emoji come from a small matcher that stands in for the catalogue.
 * Skipped characters use up token numbers too, so the numbers seen can have gaps.
 */
#include "foundation/text_lexer.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <vector>

namespace
{

struct Token {
    uint8_t kind;
    QString text;
    int32_t no = 0;
    TUriID uri = uri_None;

    // A number of 0 on either side matches any number, so rows leave it out where it doesn't
    // matter, and the link kind is compared for links only. Equality is therefore not transitive:
    // it suits expectations, not keys.
    bool operator==(const Token &o) const
    {
        return kind == o.kind && text == o.text && (no == 0 || o.no == 0 || no == o.no) &&
               (kind != tkLink || uri == o.uri);
    }
    friend std::ostream &operator<<(std::ostream &os, const Token &t)
    {
        return os << "{" << int(t.kind) << " \"" << t.text.toStdString() << "\" #" << t.no
                  << " uri " << int(t.uri) << "}";
    }
};

// Knows a few emoji the way the catalogue does: whole keys only.
class FakeMatcher : public TEmojiMatcher
{
public:
    // Compares a key with the text unit by unit and stops at the first difference. No length is
    // passed in, so the text must end with a zero, which no key contains. The length returned is
    // in UTF-16 units, 2 for U+1F600, and on a miss the outputs stay as they were.
    bool MatchEmoji(const char16_t *text, int32_t &len, TEmoji &emoji) const override
    {
        for (const auto &[key, value] : keys) {
            const QString k = QString::fromUcs4(key.data(), qsizetype(key.size()));
            qsizetype n = 0;
            while (n < k.size() && text[n] == k[n].unicode())
                ++n;
            if (n == k.size()) {
                len = int32_t(n);
                emoji = TEmoji::Unpack(value);
                return true;
            }
        }
        return false;
    }

    // Descending order puts a longer key ahead of one it starts with, so the longest match would
    // be tried first.
    std::map<std::u32string, uint32_t, std::greater<>> keys = {
        {U"\U0001F600", 0x01000001}, // grinning face
        {U"\u263A", 0x01000002},     // smiling face, one code unit
    };
};

std::vector<Token> Lex(const QString &text, bool emoji = false,
                       const TEmojiMatcher *matcher = nullptr)
{
    TVeltoLexer lexer(matcher);
    lexer.SetText(text);
    lexer.EmojiEnabled = emoji;
    std::vector<Token> tokens;
    // The bound turns a lexer that fails to reach tkEnd into a failed comparison instead of a
    // hang.
    for (int guard = 0; guard < 100000; ++guard) {
        lexer.Next();
        if (lexer.Kind == tkEnd)
            break;
        tokens.push_back({lexer.Kind, lexer.TokenText(), lexer.TokenNo, lexer.UriKind});
    }
    return tokens;
}

QString U(const char32_t *s)
{
    return QString::fromUcs4(s);
}

// An empty text stands at tkEnd before the first Next, and further calls neither move it nor count
// tokens. A null pointer is treated as empty.
TEST(TextLexer, EmptyTextEndsAtOnce)
{
    TVeltoLexer lexer(nullptr);
    lexer.SetText(QString());
    EXPECT_EQ(lexer.Kind, tkEnd);
    lexer.Next();
    lexer.Next();
    EXPECT_EQ(lexer.Kind, tkEnd);
    EXPECT_EQ(lexer.TokenNo, 0);
    lexer.SetText(static_cast<const char16_t *>(nullptr));
    EXPECT_EQ(lexer.Kind, tkEnd);
}

TEST(TextLexer, MarkersToggleStylesAndSkipTokenNumbers)
{
    TVeltoLexer lexer(nullptr);
    // The literal is split because b, c and d are hexadecimal digits and would become part of the
    // escape before them.
    lexer.SetText(QString("a\x01"
                          "b\x01"
                          "c\x02"
                          "d"));
    std::vector<std::tuple<QString, bool, bool, int>> seen;
    for (lexer.Next(); lexer.Kind != tkEnd; lexer.Next())
        seen.emplace_back(lexer.TokenText(), lexer.Bold, lexer.Italic, lexer.TokenNo);
    // Each marker takes a number of its own without being handed out, so a, b, c and d get 1, 3, 5
    // and 7.
    const std::vector<std::tuple<QString, bool, bool, int>> expected = {{"a", false, false, 1},
                                                                        {"b", true, false, 3},
                                                                        {"c", false, false, 5},
                                                                        {"d", false, true, 7}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(lexer.TokenNo, 8); // the end token counts too
}

// A carriage return joins a line feed only when it comes first: \r\n is one break, while \n\r is a
// break and a space. Each space character is a token by itself, no-break and em spaces included.
TEST(TextLexer, LineBreaksAndSpaces)
{
    struct Case {
        QString text;
        std::vector<Token> tokens;
    };
    const Case cases[] = {
        {"\r\n", {{tkLineBreak, "\r\n"}}},
        {"\r", {{tkSpace, "\r"}}},
        {"\n\r", {{tkLineBreak, "\n"}, {tkSpace, "\r"}}},
        {"a\r\nb\nc\rd",
         {{tkWord, "a"},
          {tkLineBreak, "\r\n"},
          {tkWord, "b"},
          {tkLineBreak, "\n"},
          {tkWord, "c"},
          {tkSpace, "\r"},
          {tkWord, "d"}}},
        {QString("a\t") + QChar(0xA0) + QChar(0x2003),
         {{tkWord, "a"}, {tkSpace, "\t"}, {tkSpace, QChar(0xA0)}, {tkSpace, QChar(0x2003)}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Lex(c.text), c.tokens) << c.text.toStdString();
}

// Punctuation before a word is a token of its own, but a word that has begun takes in what
// follows, as in "world!" and "word)". The plus sign breaks a word, and the number sign can begin
// one.
TEST(TextLexer, WordsKeepInnerAndTrailingPunctuation)
{
    struct Case {
        QString text;
        std::vector<Token> tokens;
    };
    const Case cases[] = {
        {"Hello, world!", {{tkWord, "Hello,"}, {tkSpace, " "}, {tkWord, "world!"}}},
        {"(word)", {{tkOther, "("}, {tkWord, "word)"}}},
        {"it's", {{tkWord, "it's"}}},
        {QString::fromUtf8("«да»"),
         {{tkOther, QString::fromUtf8("«")}, {tkWord, QString::fromUtf8("да»")}}},
        {"a+b", {{tkWord, "a"}, {tkOther, "+"}, {tkWord, "b"}}},
        {"#tag", {{tkWord, "#tag"}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Lex(c.text), c.tokens) << c.text.toStdString();
}

// An address needs a dot inside the host with text on both sides, and no empty part in the name;
// otherwise the whole run stays one word. With a second at sign, the link ends before it and the
// rest becomes a word. A full stop after the address is split off.
TEST(TextLexer, EmailAddresses)
{
    struct Case {
        QString text;
        std::vector<Token> tokens;
    };
    const Case cases[] = {
        {"name@host.com.", {{tkLink, "name@host.com", 1, uri_Email}, {tkOther, "."}}},
        {"a@b", {{tkWord, "a@b"}}},
        {"a.b@c.d", {{tkLink, "a.b@c.d", 1, uri_Email}}},
        {"x@y.z@w", {{tkLink, "x@y.z", 1, uri_Email}, {tkWord, "@w"}}},
        {"a..b@c.d", {{tkWord, "a..b@c.d"}}},
        {"user@host.", {{tkWord, "user@host."}}},
        {"me@.com", {{tkWord, "me@.com"}}},
        {QString::fromUtf8("иван@почта.рф"),
         {{tkLink, QString::fromUtf8("иван@почта.рф"), 1, uri_Email}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Lex(c.text), c.tokens) << c.text.toStdString();
}

// Schemes match in any letter case, and www needs two dots with text after each. Closing
// punctuation goes back to the text as separate tokens. Two dots in a row end a link after the
// host name but stay inside a path. A bare http scheme with its slashes is still a link, while a
// bare mailto with its colon is a word.
TEST(TextLexer, Links)
{
    struct Case {
        QString text;
        std::vector<Token> tokens;
    };
    const Case cases[] = {
        {"HTTP://example.com/).",
         {{tkLink, "HTTP://example.com/", 1, uri_Http}, {tkOther, ")"}, {tkOther, "."}}},
        {"http://", {{tkLink, "http://", 1, uri_Http}}},
        {"see https://a.b/c?d=e&f=g, ok",
         {{tkWord, "see"},
          {tkSpace, " "},
          {tkLink, "https://a.b/c?d=e&f=g", 3, uri_Https},
          {tkOther, ","},
          {tkSpace, " "},
          {tkWord, "ok"}}},
        {"www.name.com", {{tkLink, "www.name.com", 1, uri_Www}}},
        {"WWW.name.com/x", {{tkLink, "WWW.name.com/x", 1, uri_Www}}},
        {"www.com", {{tkWord, "www.com"}}},
        {"www.com.", {{tkWord, "www.com."}}},
        {"wwwx.a.b", {{tkWord, "wwwx.a.b"}}},
        {"http://a.com..b",
         {{tkLink, "http://a.com", 1, uri_Http}, {tkOther, "."}, {tkOther, "."}, {tkWord, "b"}}},
        {"http://a.com/../b", {{tkLink, "http://a.com/../b", 1, uri_Http}}},
        {"ftp://h/x_", {{tkLink, "ftp://h/x", 1, uri_Ftp}, {tkWord, "_"}}},
        {"mailto:me@x.org", {{tkLink, "mailto:me@x.org", 1, uri_Mailto}}},
        {"tel:+123", {{tkLink, "tel:+123", 1, uri_Tel}}},
        {"geo:55.75,37.61", {{tkLink, "geo:55.75,37.61", 1, uri_Geo}}},
        {"magnet:?xt=1", {{tkLink, "magnet:?xt=1", 1, uri_Magnet}}},
        {"Telnet://h", {{tkLink, "Telnet://h", 1, uri_Telnet}}},
        {"ssh://h nfs://h ldap://h nntp://h file://h callto:x",
         {{tkLink, "ssh://h", 1, uri_Ssh},
          {tkSpace, " "},
          {tkLink, "nfs://h", 3, uri_Nfs},
          {tkSpace, " "},
          {tkLink, "ldap://h", 5, uri_Ldap},
          {tkSpace, " "},
          {tkLink, "nntp://h", 7, uri_Nntp},
          {tkSpace, " "},
          {tkLink, "file://h", 9, uri_File},
          {tkSpace, " "},
          {tkLink, "callto:x", 11, uri_Callto}}},
        {"mailto:", {{tkWord, "mailto:"}}},
        {"ht://x", {{tkWord, "ht://x"}}},
        {QString::fromUtf8("http://пример.рф/путь"),
         {{tkLink, QString::fromUtf8("http://пример.рф/путь"), 1, uri_Http}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Lex(c.text), c.tokens) << c.text.toStdString();
}

TEST(TextLexer, SurrogatePairsStayWhole)
{
    const QString grin = U(U"\U0001F600");
    const QString boldA = U(U"\U0001D400"); // a letter outside the basic plane
    // A high surrogate without its partner is a token by itself; it must not swallow the b that
    // follows.
    const QChar lone(char16_t(0xD83D));
    struct Case {
        QString text;
        std::vector<Token> tokens;
    };
    const Case cases[] = {
        {grin, {{tkOther, grin}}},
        {"a" + grin + "b", {{tkWord, "a"}, {tkOther, grin}, {tkWord, "b"}}},
        {"x" + boldA + "y", {{tkWord, "x" + boldA + "y"}}},
        {QString("a") + lone + "b", {{tkWord, "a"}, {tkOther, QString(lone)}, {tkWord, "b"}}},
        {QString(lone), {{tkOther, QString(lone)}}},
        {QString(QChar(0xFE0F)), {{tkOther, QString(QChar(0xFE0F))}}},
        {"http://x/" + boldA, {{tkLink, "http://x/" + boldA, 1, uri_Http}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Lex(c.text), c.tokens) << c.text.toStdString();
}

// A mark drawn apart from its base shows on a dotted circle, so it stays in its base's token.
TEST(TextLexer, CombiningMarksStayWithTheirBase)
{
    const QString hindi = U(U"\u0939\u093F\u0928\u094D\u0926\u0940");
    const QString acute = U(U"\u0301");
    const QString zwj = U(U"\u200D");
    struct Case {
        QString text;
        std::vector<Token> tokens;
    };
    const Case cases[] = {
        {hindi, {{tkWord, hindi}}},
        {"e" + acute + "te", {{tkWord, "e" + acute + "te"}}},
        {U(U"\u05E9\u05C1\u05B8 x"),
         {{tkWord, U(U"\u05E9\u05C1\u05B8")}, {tkSpace, " "}, {tkWord, "x"}}},
        {"!" + acute, {{tkOther, "!" + acute}}},
        {U(U"\u00A9") + acute + "a", {{tkOther, U(U"\u00A9") + acute}, {tkWord, "a"}}},
        // A mark with nothing before it has no base to join.
        {" " + acute, {{tkSpace, " "}, {tkOther, acute}}},
        // A joiner joins letters only; at a word's end it is a token of its own.
        {U(U"\u0915\u094D") + zwj + U(U"\u0937"),
         {{tkWord, U(U"\u0915\u094D") + zwj + U(U"\u0937")}}},
        {"a" + zwj + " b", {{tkWord, "a"}, {tkOther, zwj}, {tkSpace, " "}, {tkWord, "b"}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Lex(c.text), c.tokens) << c.text.toStdString();
}

// With emoji on, a dropped selector or joiner still uses a number: the smile is 1, the selector
// after it 2 and the exclamation mark 3.
TEST(TextLexer, EmojiScanDropsSelectorsAndJoiners)
{
    FakeMatcher matcher;
    const QString grin = U(U"\U0001F600");
    const QString smile = U(U"\u263A");
    const QString vs16(QChar(0xFE0F));
    const QString zwj(QChar(0x200D));
    struct Case {
        QString text;
        std::vector<Token> tokens;
    };
    const Case cases[] = {
        {smile + vs16 + "!", {{tkEmoji, smile, 1}, {tkOther, "!", 3}}},
        {grin + zwj + grin, {{tkEmoji, grin, 1}, {tkEmoji, grin, 3}}},
        {"hi" + grin, {{tkWord, "hi", 1}, {tkEmoji, grin, 2}}},
        {vs16 + vs16 + "a", {{tkWord, "a", 3}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Lex(c.text, true, &matcher), c.tokens) << c.text.toStdString();

    TVeltoLexer lexer(&matcher);
    lexer.SetText(smile);
    lexer.EmojiEnabled = true;
    lexer.Next();
    EXPECT_EQ(lexer.Emoji.Packed(), 0x01000002u);
    // Without a catalogue a selector is still dropped and the emoji is an ordinary character.
    EXPECT_EQ(Lex(grin + vs16, true, nullptr), (std::vector<Token>{{tkOther, grin, 1}}));
}

// The scan ignores where the lexer stands and then puts it back at the start with number 0 and
// bold off, keeping the emoji switch. Style markers don't count against an emoji-only text, but
// there must be at least one emoji: a lone selector or an empty text gives false.
TEST(TextLexer, IsEmojiOnlyScansThenRestarts)
{
    FakeMatcher matcher;
    const QString grin = U(U"\U0001F600");
    struct Case {
        QString text;
        bool expected;
    };
    const Case cases[] = {
        {grin + QChar(0x200D) + grin, true}, {grin + " ", false}, {"\x01" + grin + "\x01", true},
        {QString(QChar(0xFE0F)), false},     {"", false},         {"a" + grin, false},
    };
    for (const Case &c : cases) {
        TVeltoLexer lexer(&matcher);
        lexer.SetText(c.text);
        lexer.EmojiEnabled = true;
        lexer.Next(); // the scan covers the whole text wherever the lexer stands
        EXPECT_EQ(lexer.IsEmojiOnly(), c.expected) << c.text.toStdString();
        EXPECT_EQ(lexer.TokenNo, 0);
        EXPECT_FALSE(lexer.Bold);
        EXPECT_TRUE(lexer.EmojiEnabled);
        // An untouched lexer supplies the expected first token, so state left over from the scan
        // would show as a difference.
        TVeltoLexer fresh(&matcher);
        fresh.SetText(c.text);
        fresh.EmojiEnabled = true;
        lexer.Next();
        fresh.Next();
        EXPECT_EQ(lexer.Kind, fresh.Kind);
        EXPECT_EQ(lexer.TokenNo, fresh.TokenNo);
        EXPECT_EQ(lexer.Bold, fresh.Bold);
    }
}

// One Next has to pass a million skipped characters; a nested call for each could exhaust the
// stack. Each still uses a number, so z is 2 * 500000 + 1 = 1000001.
TEST(TextLexer, LongRunsOfSkippedCharactersNeedNoStack)
{
    FakeMatcher matcher;
    const int run = 500000;
    const QString text = QString(run, QChar(0x0001)) + QString(run, QChar(0xFE0F)) + "z";
    TVeltoLexer lexer(&matcher);
    lexer.SetText(text);
    lexer.EmojiEnabled = true;
    lexer.Next();
    EXPECT_EQ(lexer.Kind, tkWord);
    EXPECT_EQ(lexer.TokenText(), "z");
    EXPECT_EQ(lexer.TokenNo, 2 * run + 1);
    EXPECT_FALSE(lexer.Bold); // an even number of toggles
}

TEST(TextLexer, KeepsATemporaryTextAndCountsCursor)
{
    TVeltoLexer lexer(nullptr);
    // The joined string dies at the end of this statement, so the lexer has to hold the text
    // itself for the calls to Next that follow.
    lexer.SetText(QString("one") + " two");
    const int64_t start = lexer.Cursor;
    EXPECT_NE(start, 0);
    lexer.Next();
    lexer.Next();
    lexer.Next();
    EXPECT_EQ(lexer.TokenText(), "two");
    // Cursor moved by 3 for the three tokens, not by the 7 characters read.
    EXPECT_EQ(lexer.Cursor, start + 3);
    // The text is used up while the last word is still the current token; tkEnd comes with one
    // more Next.
    EXPECT_TRUE(lexer.AtEnd());
    lexer.Next();
    EXPECT_EQ(lexer.Kind, tkEnd);
}

} // namespace
