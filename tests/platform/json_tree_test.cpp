/*
 * Parses short JSON texts with ParseJson and reads the resulting tree through JsonValue. The tests
 * rest on numbers staying text until int64 or int32 is called, which return a default, 0 unless
 * given, when the text is no whole number in range. Failed parses must yield an empty result, in
 * several cases with an error text as well. Other tests cover the characters of texts and names,
 * values that outlive the parsed document, and the depth limit.
 */
#include "platform/json_tree.h"

#include <gtest/gtest.h>

namespace
{

TEST(JsonTree, KeepsNumbersAsTheirTextAndMembersInOrder)
{
    const auto doc = ParseJson(R"({"id": 9223372036854775807, "peer": -2000000001, "f": 1.5e3,
        "s": " 42 ", "dup": 1, "dup": 2, "arr": [true, false, null, {"x": "y"}]})");
    ASSERT_TRUE(doc);
    ASSERT_TRUE(doc->isObject());
    // This value would be rounded if it went through a double on the way.
    EXPECT_EQ(doc->int64(u"id"), INT64_MAX);
    EXPECT_EQ((*doc)[u"id"].text(), "9223372036854775807");
    EXPECT_EQ(doc->int64(u"peer"), -2000000001);
    EXPECT_EQ((*doc)[u"f"].text(), "1.5e3");
    EXPECT_EQ(doc->int64(u"f"), 0) << "a float is not a whole number";
    EXPECT_EQ(doc->int64(u"s"), 0) << "untrimmed text is not a number";
    EXPECT_EQ((*doc)[u"s"].trimmedText(), "42");
    EXPECT_EQ(doc->int32(u"dup"), 1) << "the first of two equal keys wins";
    EXPECT_EQ(doc->keyAt(0), "id");
    // Both "dup" members keep their places, which puts "arr" at 6, although lookup by name finds
    // the first of them.
    EXPECT_EQ(doc->keyAt(6), "arr");

    const JsonValue *arr = doc->findArray(u"arr");
    ASSERT_TRUE(arr);
    ASSERT_EQ(arr->size(), 4u);
    EXPECT_EQ(arr->at(0).text(), "true");
    EXPECT_TRUE(arr->at(2).isNull());
    EXPECT_EQ(arr->at(3).str(u"x"), "y");
    // An index past the end gives a null value, so callers may chain on it without checking the
    // size.
    EXPECT_TRUE(arr->at(99).isNull());
    // The typed finders treat a member of another type like a missing one.
    EXPECT_EQ(doc->findObject(u"arr"), nullptr);
    EXPECT_EQ(doc->find(u"missing"), nullptr);
    EXPECT_EQ(doc->int64(u"missing", -1), -1);
}

TEST(JsonTree, LenientIntegers)
{
    struct Case {
        const char *json;
        int64_t as64;
        int32_t as32;
    };
    // Values out of range give 0 and are not clamped: 2147483648 reads as 64 bits but is 0 as 32.
    // Numbers inside strings count too, even with a plus sign, which a bare JSON number may not
    // have.
    const Case cases[] = {
        {"123", 123, 123},
        {"-9223372036854775808", INT64_MIN, 0},
        {"9223372036854775808", 0, 0},
        {"99999999999999999999999", 0, 0},
        {"2147483648", 2147483648LL, 0},
        {"-2147483648", -2147483648LL, INT32_MIN},
        {"1.0", 0, 0},
        {"1e2", 0, 0},
        {R"("77")", 77, 77},
        {R"("+5")", 5, 5},
        {R"("")", 0, 0},
        {R"("-")", 0, 0},
        {R"("0x10")", 0, 0},
        {"true", 0, 0},
        {"{}", 0, 0},
        {"[]", 0, 0},
    };
    for (const Case &c : cases) {
        const auto doc = ParseJson(QByteArray("{\"v\":") + c.json + "}");
        ASSERT_TRUE(doc) << c.json;
        EXPECT_EQ(doc->int64(u"v"), c.as64) << c.json;
        EXPECT_EQ(doc->int32(u"v"), c.as32) << c.json;
    }
}

TEST(JsonTree, TypeTests)
{
    const auto doc = ParseJson(R"({"n": 5, "s": "t", "o": {}, "a": []})");
    ASSERT_TRUE(doc);
    EXPECT_TRUE((*doc)[u"n"].isString()) << "a number passes as a string";
    EXPECT_TRUE((*doc)[u"s"].isString());
    // Since isString also accepts numbers, isNumber is what tells the two apart.
    EXPECT_FALSE((*doc)[u"s"].isNumber());
    EXPECT_FALSE((*doc)[u"o"].isString());
    EXPECT_TRUE((*doc)[u"o"].isObject());
    EXPECT_TRUE((*doc)[u"a"].isArray());
    EXPECT_EQ((*doc)[u"o"].find(u"x"), nullptr);
    EXPECT_EQ((*doc)[u"a"].find(u"x"), nullptr) << "arrays have no keys";
}

TEST(JsonTree, BadInputIsRefusedOrRepairedNeverFatal)
{
    QString error;
    EXPECT_FALSE(ParseJson("", &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(ParseJson("{\"a\":1"));
    EXPECT_FALSE(ParseJson("{\"a\":1} x"));
    EXPECT_FALSE(ParseJson("<html>"));

    // Invalid UTF-8 inside a string becomes replacement characters.
    const auto doc = ParseJson("{\"t\":\"a\xff\xfe"
                               "b\"}");
    ASSERT_TRUE(doc);
    // Qt's own decoding is the reference, so the number of replacement characters must match as
    // well.
    EXPECT_EQ((*doc)[u"t"].text(), QString::fromUtf8("a\xff\xfe"
                                                     "b"));
    EXPECT_TRUE((*doc)[u"t"].text().contains(QChar(0xFFFD)));

    // Escapes, including a surrogate pair.
    const auto escaped = ParseJson(R"({"t":"\"q\"\n\ud83d\ude00"})");
    ASSERT_TRUE(escaped);
    EXPECT_EQ((*escaped)[u"t"].text(), QString::fromUtf8("\"q\"\n\xF0\x9F\x98\x80"));
}

// Every character of a text or a member name comes through, a byte-order mark at the start as
// much as any other: pasted text carries one, and a name that starts with it is another name.
TEST(JsonTree, TextsAndNamesKeepEveryCharacter)
{
    // Built from the character itself, because QString::fromUtf8 drops a mark at the start of its
    // input.
    const QString bom(QChar(0xFEFF));
    struct Case {
        const char *name;
        QByteArray json;
        QString text, key;
    } cases[] = {
        {"a mark opening a text", "{\"k\":\"\xEF\xBB\xBFhi\"}", bom + "hi", "k"},
        {"an escaped mark opening a text", R"({"k":"\ufeffhi"})", bom + "hi", "k"},
        {"a text that is only the mark", "{\"k\":\"\xEF\xBB\xBF\"}", bom, "k"},
        {"a mark inside a text", "{\"k\":\"h\xEF\xBB\xBFi\"}", "h" + bom + "i", "k"},
        {"a mark opening a name", "{\"\xEF\xBB\xBFk\":\"v\"}", "v", bom + "k"},
        {"two marks", "{\"k\":\"\xEF\xBB\xBF\xEF\xBB\xBF\"}", bom + bom, "k"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto doc = ParseJson(c.json);
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->keyAt(0), c.key);
        const JsonValue *value = doc->find(c.key);
        ASSERT_TRUE(value);
        EXPECT_EQ(value->text(), c.text);
        // The UTF-16 and UTF-8 forms of a text must agree, so neither may lose the mark.
        EXPECT_EQ(value->text().toUtf8(), value->utf8().toByteArray());
    }

    // A name that differs from another only by the mark does not shadow it.
    const auto doc = ParseJson("{\"\xEF\xBB\xBFid\":1,\"id\":2}");
    ASSERT_TRUE(doc);
    // The marked name comes first in the object, so a lookup that ignored the mark would return 1
    // here.
    EXPECT_EQ(doc->int64(u"id"), 2);
    EXPECT_EQ(doc->int64(bom + "id"), 1);
}

TEST(JsonTree, NothingMayFollowTheValue)
{
    // The lengths 8 and 15 take in the zero byte after the first object. A parser that stopped at
    // that byte would wrongly accept both texts.
    for (const QByteArray &text :
         {QByteArray("{\"a\":1}\0", 8), QByteArray("{\"a\":1}\0{\"b\":2}", 15),
          QByteArray("[1] [2]"), QByteArray("1 2"), QByteArray("\"s\"x")}) {
        SCOPED_TRACE(text.toStdString());
        QString error;
        EXPECT_FALSE(ParseJson(text, &error));
        EXPECT_FALSE(error.isEmpty());
    }
    // White space around the value is allowed.
    EXPECT_TRUE(ParseJson(" {\"a\":1}\r\n\t "));
}

// Numbers are kept as text; one the readers can't use must not cost the answer around it.
TEST(JsonTree, NumbersOutOfEveryRangeKeepTheAnswer)
{
    // A one and 400 zeros, far beyond what a double can hold.
    const QByteArray huge = "1" + QByteArray(400, '0');
    const auto doc =
        ParseJson("{\"big\": 1e400, \"small\": -2.5E-99999, \"long\": " + huge + ", \"id\": 42}");
    ASSERT_TRUE(doc);
    EXPECT_EQ((*doc)[u"big"].text(), "1e400");
    EXPECT_EQ((*doc)[u"small"].text(), "-2.5E-99999");
    EXPECT_EQ((*doc)[u"long"].text(), QString::fromLatin1(huge));
    // The -1 is the caller's default, which shows that the number was found unusable and not read
    // as 0.
    EXPECT_EQ(doc->int64(u"big", -1), -1);
    EXPECT_EQ(doc->int64(u"id"), 42);
    // The form of a number is still checked.
    for (const char *bad : {"01", "1.", ".5", "1e", "-", "+1", "1e+"})
        EXPECT_FALSE(ParseJson(QByteArray("[") + bad + "]")) << bad;
}

// Values point into the memory of their answer; a copy of one must keep it alive.
TEST(JsonTree, ACopiedValueOutlivesItsAnswer)
{
    JsonValue kept;
    JsonValue element;
    {
        // The first item has an escape that must be decoded and the second is plain, so both ways
        // of holding a text are tested. The document is gone at the end of this block, before the
        // copies are read.
        auto doc = ParseJson(R"({"items": [{"name": "first\u00e9"}, "plain"]})");
        ASSERT_TRUE(doc);
        kept = doc->findArray(u"items")->at(0);
        element = doc->findArray(u"items")->at(1);
    }
    EXPECT_EQ(kept.str(u"name"), QString::fromUtf8("first\xc3\xa9"));
    EXPECT_EQ(element.text(), "plain");
    EXPECT_EQ(kept.keyAt(0), "name");

    // Bytes that are only lent to the reader.
    static const char lent[] = R"({"k": "v"})";
    // fromRawData does not copy the bytes, and the parse result is a temporary that ends with this
    // statement. The length leaves out the closing zero byte, which would otherwise count as text
    // after the value.
    JsonValue fromLent = *ParseJson(QByteArray::fromRawData(lent, sizeof(lent) - 1));
    EXPECT_EQ(fromLent.str(u"k"), "v");
    // Names must match in full: "k" and "k" followed by an accented letter do not find each other,
    // in either direction.
    EXPECT_EQ(fromLent.find(QString::fromUtf8("k\xc3\xa9")), nullptr);
    const auto unicodeKey = ParseJson("{\"k\xc3\xa9\": 1}");
    ASSERT_TRUE(unicodeKey);
    EXPECT_EQ(unicodeKey->int32(QString::fromUtf8("k\xc3\xa9")), 1);
    EXPECT_EQ(unicodeKey->find(u"k"), nullptr);
}

TEST(JsonTree, NestingIsBounded)
{
    // Exactly kMaxJsonDepth levels must still parse. The 100000 levels below have to end in an
    // error, not in exhausted stack.
    const QByteArray ok = QByteArray(kMaxJsonDepth, '[') + QByteArray(kMaxJsonDepth, ']');
    EXPECT_TRUE(ParseJson(ok));
    const QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
    QString error;
    EXPECT_FALSE(ParseJson(deep, &error));
    EXPECT_EQ(error, "JSON nested too deeply");
}

} // namespace
