/*
 * Exercises the string helpers on fixed inputs, mostly through tables of cases walked by one loop
 * that prints the failing input or its label. Most checks call a helper and compare its result, so
 * their order does not matter. The language test is the exception: it points the global LangMan at
 * a local manager loaded from a temporary resource pack, and has to clear it again before that
 * manager dies. The boundary test checks the shape of generated text instead of a fixed value.
 */
#include "foundation/text_utils.h"

#include "foundation/lang_strings.h"
#include "platform/resource_pack.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <QRegularExpression>

namespace
{

// The same character opens and closes a bold run, so expected strings put B on both sides. kEll
// below is a single character and uses up one place of a length limit.
const QString B(QChar(0x0001));
const QString kEll = QString(QChar(0x2026));

// One code point outside the basic plane, stored by QString as two UTF-16 units. It therefore
// counts as two towards a length, and a careless cut can land between its halves.
QString Smile()
{
    return QString::fromUcs4(U"\U0001F600");
}

TEST(Markers, MarkAndStrip)
{
    EXPECT_EQ(MarkBold("a"), B + "a" + B);
    EXPECT_EQ(MarkItalic("a"), QString(QChar(2)) + "a" + QChar(2));
    // Both kinds of marker go in one pass, wherever they stand in the text.
    EXPECT_EQ(StripMarkers(MarkBold("x") + MarkItalic("y") + "z"), "xyz");
}

TEST(HighlightText, MatchesIgnoringCaseAndKeepsOriginalCase)
{
    struct Case {
        QString text, sub, expected;
    };
    // The match ignores case, but the marked text is copied from the original. An empty search
    // text matches nothing instead of matching at each position.
    const Case cases[] = {
        {"Hello hello", "HELLO", B + "Hello" + B + " " + B + "hello" + B},
        {"Привет, ПРИВЕТ!", "привет", B + "Привет" + B + ", " + B + "ПРИВЕТ" + B + "!"},
        // Non-overlapping, left to right.
        {"aaa", "aa", B + "aa" + B + "a"},
        {"text", "", "text"},
        {"text", "zz", "text"},
        {"", "a", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(HighlightText(c.text, c.sub), c.expected) << c.text.toStdString();
}

TEST(LowerCaseLocale, KeepsLengthSoPositionsHold)
{
    EXPECT_EQ(LowerCaseLocale("ÀBCД"), "àbcд");
    EXPECT_EQ(LowerCaseLocale(QString()), QString());
    // Capital I with dot lower-cases to two code points under full mapping; it must stay one.
    const QString dotted = QString(QChar(0x0130)) + "X";
    // Full mapping would give "i" plus a combining dot, moving the "X" from index 1 to 2. A
    // position found in the lowered text would then point at the wrong place in the original.
    EXPECT_EQ(LowerCaseLocale(dotted).size(), dotted.size());
    // Deseret capital letter long I lower-cases within the supplementary plane.
    EXPECT_EQ(LowerCaseLocale(QString::fromUcs4(U"\U00010400")), QString::fromUcs4(U"\U00010428"));
    // A lone surrogate is left alone rather than mangled.
    const QString lone = QString(QChar(0xD83D)) + "A";
    EXPECT_EQ(LowerCaseLocale(lone), QString(QChar(0xD83D)) + "a");
}

TEST(Ellipsize, EndAndMiddleWithSmallLimits)
{
    struct Case {
        const char *what;
        QString actual, expected;
    };
    // The ellipsis counts towards the limit: "end 4" keeps three letters, and "middle 6" keeps
    // five, two at the head and three at the tail. Limits of zero or less differ: the end version
    // returns the text whole, the middle version a bare ellipsis. For "middle pair tail", limit 4
    // leaves one unit for the head and two for the tail; the tail would begin with half a pair, so
    // that half is dropped and the result is one unit shorter than allowed.
    const Case cases[] = {
        {"end 4", EllipsizeEnd("abcdef", 4), "abc" + kEll},
        {"end 6", EllipsizeEnd("abcdef", 6), "abcdef"},
        {"end 0", EllipsizeEnd("abcdef", 0), "abcdef"},
        {"end -3", EllipsizeEnd("abcdef", -3), "abcdef"},
        {"end 1", EllipsizeEnd("abcdef", 1), kEll},
        {"middle 6", EllipsizeMiddle("0123456789", 6), "01" + kEll + "789"},
        {"middle 10", EllipsizeMiddle("0123456789", 10), "0123456789"},
        {"middle short", EllipsizeMiddle("abc", 1), "abc"},
        {"middle 2", EllipsizeMiddle("abcdef", 2), kEll + "f"},
        {"middle 1", EllipsizeMiddle("abcdef", 1), kEll},
        {"middle 0", EllipsizeMiddle("abcdef", 0), kEll},
        {"middle -7", EllipsizeMiddle("abcdef", -7), kEll},
        // Cuts never split a surrogate pair.
        {"end pair", EllipsizeEnd("a" + Smile() + "bcd", 3), "a" + kEll},
        {"middle pair tail", EllipsizeMiddle("ab" + Smile() + "cd" + Smile() + "e", 4),
         "a" + kEll + "e"},
        {"middle pair head", EllipsizeMiddle("ab" + Smile() + "cd" + Smile() + "e", 8),
         "ab" + kEll + "d" + Smile() + "e"},
    };
    // The helpers already ran while the table was built, so the label is what tells a failing case
    // apart.
    for (const Case &c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.what;
}

TEST(SmallHelpers, TrimJoinLastPosAndFlags)
{
    EXPECT_EQ(Bracketed("x", true), "[x]");
    EXPECT_EQ(Bracketed("x", false), "(x)");
    EXPECT_EQ(JoinWithSpace("", "b"), "b");
    // Both parts are trimmed before joining, and control characters count as blanks. The second
    // part becomes empty here, so no separating space is added.
    EXPECT_EQ(JoinWithSpace(" a\t", "\x01"), "a");
    EXPECT_EQ(JoinWithSpace("a", "b"), "a b");
    EXPECT_EQ(TrimBlanks(QString("\r\n x y \x02")), "x y");
    EXPECT_EQ(TrimLastChar("path/", '/'), "path");
    EXPECT_EQ(TrimLastChar("path", '/'), "path");
    EXPECT_EQ(TrimLastChar("", '/'), "");
    // Positions count from 1, which leaves 0 free for "not found": the last "ab" starts at index 3
    // and gives 4. An empty search text also gives 0.
    EXPECT_EQ(LastPos("ab", "abxab"), 4);
    EXPECT_EQ(LastPos("ab", "xyz"), 0);
    EXPECT_EQ(LastPos("", "xyz"), 0);
    EXPECT_EQ(LastPos("a", ""), 0);
    // The status word is matched without regard to case.
    EXPECT_EQ(DeactivatedFlag("Deleted"), 2);
    EXPECT_EQ(DeactivatedFlag("banned"), 1);
    EXPECT_TRUE(IsRuUaBe("UA"));
    EXPECT_FALSE(IsRuUaBe("uk"));
    EXPECT_EQ(IfZero(0, 7), 7);
    // Just zero is replaced; a negative value passes through.
    EXPECT_EQ(IfZero(-1, 7), -1);
    EXPECT_EQ(GetMsgTableName(2), "mqueue");
    // An unknown table number gives an empty name, not an error.
    EXPECT_EQ(GetMsgTableName(3), "");
    // The sign of the first number is kept, and an empty key drops its underscore too.
    EXPECT_EQ(MediaIdStr(-12, 34, ""), "-12_34");
    EXPECT_EQ(MediaIdStr(12, 34, "k1"), "12_34_k1");
    const TMediaDets dets{-5, 7, "ab"};
    EXPECT_EQ(MediaDetsIdStr(&dets), "-5_7_ab");
    EXPECT_EQ(MediaDetsIdStr(nullptr), "");
}

TEST(DecodeHtmlEntities, DecodesOnlyWellFormedReferences)
{
    struct Case {
        QString in, out;
    };
    // Hexadecimal digits may follow "x", "X", "0x" or "$", while named references are
    // case-sensitive. Decoding is a single pass: "&amp;amp;" becomes "&amp;" and is not decoded
    // again. In "&&#65;" the first ampersand is kept as text and the scan goes on at the next one.
    // 1114111 is 0x10FFFF, the last code point, so one more is refused.
    const Case cases[] = {
        {"&#128512;", Smile()},
        {"&#x41;&#X42;&#0x43;&#$44;", "ABCD"},
        {"a & b", "a & b"},
        {"&lt;b&gt;", "<b>"},
        {"&quot;&amp;amp;&nbsp;", "\"&amp; "},
        {"&AMP;", "&AMP;"},
        {"&#1114111;", QString::fromUcs4(U"\U0010FFFF")},
        // Beyond Unicode, surrogates, zero, negatives, missing ';' and no digits stay literal.
        {"&#1114112;", "&#1114112;"},
        {"&#99999999999999999999;", "&#99999999999999999999;"},
        {"&#xD800;", "&#xD800;"},
        {"&#0;", "&#0;"},
        {"&#-65;", "&#-65;"},
        {"&#65", "&#65"},
        {"&#65 x", "&#65 x"},
        {"&#;", "&#;"},
        {"&#x;", "&#x;"},
        {"&&#65;", "&A"},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DecodeHtmlEntities(c.in), c.out) << c.in.toStdString();
}

TEST(GetUrlParam, FindsWholeNamesOnly)
{
    struct Case {
        QString url, name, value;
    };
    // An underscore counts as a boundary before the name, so "token" finds "access_token", but
    // "id" does not match inside "userid". Names ignore case. A plus sign turns into a space while
    // "%2B" stays a plus, so pluses have to be replaced before percent decoding. The value is
    // trimmed, and an empty value looks the same to the caller as a missing parameter.
    const Case cases[] = {
        {"https://x/?a=1&user_id=5", "user_id", "5"},
        {"https://x/#access_token=ab12&expires_in=0", "token", "ab12"},
        {"https://x/?userid=5", "id", ""},
        // A one-letter name that first matches inside a longer name is still found later.
        {"https://x/?ba=1&a=2", "a", "2"},
        {"https://x/?ba=1", "a", ""},
        {"https://x/?A=Mixed%20Case", "a", "Mixed Case"},
        {"https://x/?q=a+b%2Bc%D0%AF", "q", "a b+cЯ"},
        {"https://x/?q=&r=1", "q", ""},
        {"https://x/?q= padded &r=1", "q", "padded"},
        {"q=first", "q", "first"},
        {"https://x/?q=1", "", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(GetUrlParam(c.url, c.name), c.value)
            << c.url.toStdString() << " " << c.name.toStdString();
}

TEST(UrlHelpers, EncodeHostAndScheme)
{
    // The third argument picks "?" for the first parameter or "&" for a later one; the fourth
    // leaves the separator out.
    EXPECT_EQ(UrlParam("v", "5.62", true), "?v=5.62");
    EXPECT_EQ(UrlParam("v", "5.62", true, true), "v=5.62");
    EXPECT_EQ(UrlParam("m", "a b&c=Я", false), "&m=a%20b%26c%3D%D0%AF");
    // Reads back the text encoded just above, so the two helpers must agree on escaping and on
    // UTF-8.
    EXPECT_EQ(GetUrlParam("?m=a%20b%26c%3D%D0%AF", "m"), "a b&c=Я");

    EXPECT_EQ(ExtractUrlHost("https://vk.com/id1"), "vk.com");
    EXPECT_EQ(ExtractUrlHost("vk.com/id1"), "vk.com");
    EXPECT_EQ(ExtractUrlHost("https://vk.com"), "vk.com");

    // A scheme with nothing after it is not a usable address. The scheme itself is compared
    // without regard to case.
    EXPECT_FALSE(IsHttpUrl("http://"));
    EXPECT_FALSE(IsHttpUrl("HTTPS://"));
    EXPECT_TRUE(IsHttpUrl("HTTP://a"));
    EXPECT_TRUE(IsHttpUrl("https://a"));
    EXPECT_FALSE(IsHttpUrl("ftp://a"));
}

TEST(OpenLink, OpensOnlyWebAndMailLinks)
{
    struct Case {
        QString url, link;
    };
    const Case cases[] = {
        {"vk.com/id1", "http://vk.com/id1"},
        {"www.example.com:8080/a", "http://www.example.com:8080/a"},
        {"WWW.Example.com", "http://WWW.Example.com"},
        {"HTTPS://Example.com/x?y=1", "HTTPS://Example.com/x?y=1"},
        {"http://a", "http://a"},
        {"mailto:ann@example.com", "mailto:ann@example.com"},
        {"MailTo:ann@example.com?subject=hi&attach=/home/ann/.ssh/id_rsa",
         "MailTo:ann@example.com"},
        {"mailto:?body=hello", ""},
        {"  https://a  ", "https://a"},
        {"http://", ""},
        {"file:///etc/passwd", ""},
        {"FILE://c:/x", ""},
        {"ssh://host", ""},
        {"magnet:?xt=urn:btih:0", ""},
        {"javascript:alert(1)", ""},
        {"smb://server/share", ""},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(LinkToOpen(c.url), c.link) << c.url.toStdString();
    // Calls OpenLink with a refused link, so the test run starts no outside program.
    EXPECT_FALSE(OpenLink("file:///etc/passwd"));
}

TEST(LanguageTexts, QuotesAndRecommendation)
{
    // Without a language manager the texts are simply missing.
    ASSERT_EQ(LangMan, nullptr);
    EXPECT_EQ(QuoteText("x"), "x");

    QTemporaryDir dir;
    ResourcePackWriter writer;
    // The ids must match those the helpers look up: 133 and 134 surround the quoted text, and 317
    // ends the recommendation.
    writer.addString(1, "en");
    writer.addString(133, "<<");
    writer.addString(134, ">>");
    writer.addString(317, "try it");
    // A failure here leaves the test before LangMan is set, so the global cannot be left pointing
    // at a dead object.
    ASSERT_TRUE(writer.save(dir.filePath("T.uil")));
    TLangMan man(dir.path());
    ASSERT_TRUE(man.LoadLanguage("T.uil"));
    // From here to the reset the checks are EXPECT, which carry on after a failure. An ASSERT
    // would return early and skip the reset.
    LangMan = &man;
    EXPECT_EQ(QuoteText("x"), "<<x>>");
    const QString plain = GetRecommendText(false);
    EXPECT_EQ(plain, QString::fromUtf8("Torva Messenger \u2013 try it"));
    // The linked form wraps the same plain text in "[club<id>|...]".
    EXPECT_EQ(GetRecommendText(true),
              "[club" + QString::number(kProgramCommunityId) + "|" + plain + "]");
    // The manager is a local, so the global must be cleared before it goes out of scope. The
    // opening check for a null LangMan relies on this too when the tests are repeated in one
    // process.
    LangMan = nullptr;
}

TEST(MakeBoundary, ShapeAndFreshness)
{
    static const QRegularExpression shape(
        "^cLiEnTbOuNdArY-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
    const QString a = MakeBoundary();
    EXPECT_TRUE(shape.match(a).hasMatch()) << a.toStdString();
    // Bytes are 1..255: no "00" byte anywhere.
    const QString hex = a.mid(15).remove('-');
    // With the 15-character prefix and the dashes gone, 32 digits remain, two for each of 16
    // bytes. Stepping by two keeps the pairs aligned, so the zeros in "10" followed by "0A" do not
    // count as a zero byte.
    for (int i = 0; i < hex.size(); i += 2)
        EXPECT_NE(hex.mid(i, 2), "00");
    EXPECT_NE(a, MakeBoundary());
}

} // namespace
