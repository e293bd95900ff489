// Checks the language files the build makes from data/lang: every text the program asks for is
// there, in each language with the placeholders its callers fill, and the plural forms give the
// right words.

#include "foundation/lang_strings.h"
#include "foundation/text_format.h"
#include "platform/resource_pack.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <functional>
#include <map>
#include <set>

namespace
{

std::set<uint16_t> Range(uint16_t first, uint16_t last)
{
    std::set<uint16_t> ids;
    for (uint32_t id = first; id <= last; ++id)
        ids.insert(uint16_t(id));
    return ids;
}

// Every text number the program fetches.
std::set<uint16_t> UsedIds()
{
    std::set<uint16_t> ids = {1,   2,   101, 102, 103, 104, 105, 106,   107,   108,   109,  118,
                              119, 120, 122, 123, 124, 164, 165, 166,   167,   168,   169,  196,
                              197, 198, 199, 348, 349, 358, 359, 360,   361,   362,   363,  364,
                              365, 366, 381, 383, 384, 385, 397, 10001, 10002, 10003, 10004};
    for (const auto &range : {Range(111, 117), Range(125, 162), Range(170, 196), Range(200, 222),
                              Range(224, 261), Range(262, 270), Range(271, 306), Range(308, 345),
                              Range(346, 355), Range(367, 380), Range(386, 390)})
        ids.insert(range.begin(), range.end());
    return ids;
}

// How each caller fills a text: the arguments it passes.
using Args = std::vector<FormatArg>;
const std::map<uint16_t, Args> &FilledTexts()
{
    static const std::map<uint16_t, Args> filled = [] {
        const QString actor = "Actor", other = "Other";
        std::map<uint16_t, Args> m = {
            {106, {QString("Torva Messenger")}},
            {180, {QString("\x01VK\x01")}},
            {193, {QString("+7 *** 12")}},
            {212, {QString("Ann")}},
            {213, {QString("Ann, Bob")}},
            {262, {int64_t(10)}},
            {265, {int64_t(502)}},
            {266, {int64_t(9)}},
            {267, {int64_t(9)}},
            {270, {int64_t(209), int64_t(3)}},
            {269, {QString("file.txt")}},
            {302, {int64_t(20)}},
            {320, {QString("Torva Messenger")}},
            {335, {QString("200 MB")}},
            {362, {QString("until 10:00")}},
            {363, {QString("10:00")}},
        };
        for (uint16_t id : {135, 136, 137, 138, 139, 140, 141, 142})
            m[id] = {actor, other};
        for (uint16_t id : {143, 144, 145, 146, 170, 171, 172, 173})
            m[id] = {actor};
        return m;
    }();
    return filled;
}

const uint16_t kPluralIds[] = {165, 196, 203, 352, 353, 354, 355};

int Count(const QString &text, const char *placeholder)
{
    return CountOccurrences(QString::fromLatin1(placeholder), text);
}

class LanguageFile : public ::testing::TestWithParam<const char *>
{
protected:
    void SetUp() override
    {
        const QString path =
            QCoreApplication::applicationDirPath() + "/UI/" + GetParam() + QString(".uil");
        QString error;
        ASSERT_TRUE(pack.load(path, &error)) << error.toStdString();
    }
    ResourcePack pack;
};

TEST_P(LanguageFile, HasEveryTextWithItsPlaceholders)
{
    for (uint16_t id : UsedIds()) {
        const QString text = pack.string(id);
        ASSERT_FALSE(text.isEmpty()) << "text " << id;
        const auto filled = FilledTexts().find(id);
        if (filled != FilledTexts().end()) {
            EXPECT_TRUE(FormatChecked(text, filled->second).has_value()) << "text " << id;
            continue;
        }
        // Texts shown as they stand hold no placeholder a formatter could trip over.
        EXPECT_EQ(Count(text, "%s") + Count(text, "%d"), 0) << "text " << id;
    }
    // The single-placeholder guards only format texts with exactly one.
    for (uint16_t id : {106, 193, 212, 213, 269, 320, 335, 362, 363})
        EXPECT_EQ(Count(pack.string(id), "%s"), 1) << "text " << id;
    for (uint16_t id : {262, 302})
        EXPECT_EQ(Count(pack.string(id), "%d"), 1) << "text " << id;
    EXPECT_LE(Count(pack.string(180), "%s"), 1);
    // The language code is two letters; the key rows of the layout conversion line up.
    EXPECT_EQ(pack.string(1).size(), 2);
    EXPECT_EQ(pack.string(10002).size(), pack.string(10004).size());
    EXPECT_EQ(pack.string(10001).size(), 4);
    EXPECT_EQ(pack.string(10003).size(), 4);
}

QString EnglishForm(uint32_t n, const QString &one, const QString &many)
{
    return n == 1 ? one : many;
}

QString RussianForm(uint32_t n, const QString &one, const QString &few, const QString &many)
{
    const uint32_t tens = n % 100, last = n % 10;
    if (tens >= 11 && tens <= 14)
        return many;
    if (last == 1)
        return one;
    if (last >= 2 && last <= 4)
        return few;
    return many;
}

TEST(LanguageFilePlurals, FollowTheLanguageRules)
{
    ResourcePack en, ru;
    const QString ui = QCoreApplication::applicationDirPath() + "/UI/";
    ASSERT_TRUE(en.load(ui + "en.uil"));
    ASSERT_TRUE(ru.load(ui + "ru.uil"));
    for (uint16_t id : kPluralIds) {
        // The forms for 1, 2 and 5 name the three Russian forms; 1 and 2 the English ones.
        const auto form = [](const ResourcePack &p, uint16_t id, uint32_t n) {
            return PluralText(n, p.string(id)).mid(QString::number(n).size() + 1);
        };
        const QString enOne = form(en, id, 1), enMany = form(en, id, 2);
        const QString ruOne = form(ru, id, 1), ruFew = form(ru, id, 2), ruMany = form(ru, id, 5);
        ASSERT_NE(enOne, enMany) << id;
        ASSERT_NE(ruOne, ruFew) << id;
        ASSERT_NE(ruFew, ruMany) << id;
        for (uint32_t n : {0u,   1u,   2u,   3u,   4u,   5u,    9u,    10u,   11u,        12u,
                           14u,  15u,  19u,  20u,  21u,  22u,   25u,   31u,   100u,       101u,
                           102u, 105u, 111u, 112u, 121u, 1001u, 1011u, 1021u, 4294967295u}) {
            EXPECT_EQ(form(en, id, n), EnglishForm(n, enOne, enMany)) << id << " " << n;
            EXPECT_EQ(form(ru, id, n), RussianForm(n, ruOne, ruFew, ruMany)) << id << " " << n;
        }
    }
}

TEST(LanguageFilePairs, HoldTheSameTextsWithTheSamePlaceholders)
{
    ResourcePack en, ru;
    const QString ui = QCoreApplication::applicationDirPath() + "/UI/";
    ASSERT_TRUE(en.load(ui + "en.uil"));
    ASSERT_TRUE(ru.load(ui + "ru.uil"));
    EXPECT_EQ(en.string(1), "en");
    EXPECT_EQ(ru.string(1), "ru");
    for (uint32_t id = 1; id <= 0xFFFF; ++id) {
        ASSERT_EQ(en.hasString(id), ru.hasString(id)) << "text " << id;
        EXPECT_EQ(Count(en.string(id), "%s"), Count(ru.string(id), "%s")) << "text " << id;
        EXPECT_EQ(Count(en.string(id), "%d"), Count(ru.string(id), "%d")) << "text " << id;
    }
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, LanguageFile, ::testing::Values("en", "ru"));

} // namespace
