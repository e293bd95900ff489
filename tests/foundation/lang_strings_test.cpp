/*
 * Checks how texts are chosen and filled in, and how language packs are found and loaded. The
 * plural and counting tests call plain functions; the others write small packs to a temporary
 * folder and run a TLangMan over it. Loading a pack also sets the interface and API languages in
 * VeltoWork, which the fixture saves and restores. In the packs, string 1 is the language code and
 * string 2 the name shown in the list, with the texts under test at higher numbers.
 */
#include "foundation/lang_strings.h"

#include "foundation/work_record.h"
#include "platform/resource_pack.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <map>

namespace
{

TEST(PluralText, ChoosesByLastTwoDigitsThenLastDigit)
{
    const QString forms = "1=a|2=b|5=c|11=c|21=d";
    struct Case {
        uint32_t n;
        QString forms, expected;
    };
    // 121 is looked up as 21 and gives d before its last digit could give a. 3 has no key, so the
    // form is empty but the space stays. 4294967295 finds no 95, falls back to 5, and must print
    // as an unsigned number, not as -1.
    const Case cases[] = {
        {21, forms, "21 d"},
        {121, forms, "121 d"},
        {3, forms, "3 "},
        {1, forms, "1 a"},
        {11, forms, "11 c"},
        {2, forms, "2 b"},
        {5, "", "5 "},
        {5, " \t", "5 "},
        {7, "7=x", "7 x"},
        {7, "7", "7 "},
        {0, "0=none", "0 none"},
        // The key is a plain substring: "1" first occurs inside "11".
        {1, "11=many|1=one", "1 many"},
        {4294967295u, "5=z", "4294967295 z"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PluralText(c.n, c.forms), c.expected) << c.n << " " << c.forms.toStdString();
}

TEST(CountOccurrences, CountsWithoutOverlap)
{
    // The search goes on after the whole match: aaaa matches at 0 and 2, while aaa has one letter
    // left over.
    EXPECT_EQ(CountOccurrences("aa", "aaaa"), 2);
    EXPECT_EQ(CountOccurrences("aa", "aaa"), 1);
    EXPECT_EQ(CountOccurrences("%d", "%d of %d"), 2);
    EXPECT_EQ(CountOccurrences("", "abc"), 0);
    EXPECT_EQ(CountOccurrences("x", ""), 0);
}

class LangManTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        savedUi = VeltoWork.UILang;
        savedApi = VeltoWork.ApiLang;
    }
    void TearDown() override
    {
        VeltoWork.UILang = savedUi;
        VeltoWork.ApiLang = savedApi;
    }

    void WritePack(const QString &name, const std::map<uint16_t, QString> &texts)
    {
        ResourcePackWriter writer;
        for (const auto &[id, text] : texts)
            writer.addString(id, text);
        ASSERT_TRUE(writer.save(dir.filePath(name)));
    }

    QTemporaryDir dir;
    QString savedUi, savedApi;
};

TEST_F(LangManTest, ScansFilesOnceEachWithDefaultFirst)
{
    // The packs are written in the opposite order to the expected list, so the order of creation
    // cannot explain the result.
    WritePack("b_Russian.uil", {{1, "ru"}, {2, "Русский"}});
    WritePack("a_English.uil", {{1, "en"}, {2, "English"}});
    // Three things the scan must leave out: a file with the right ending that is no pack, a folder
    // with that ending, and a valid pack with another ending.
    QFile junk(dir.filePath("broken.uil"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a pack");
    junk.close();
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.uil"));
    WritePack("other.txt", {{1, "de"}});

    TLangMan man(dir.path());
    ASSERT_TRUE(man.ScanLanguages());
    const QStringList expected = {"a_English.uil*English", "b_Russian.uil*Русский"};
    EXPECT_EQ(man.Languages(), expected);
    EXPECT_EQ(man.DefaultFile(), "a_English.uil");
    // A second scan lists every file once.
    ASSERT_TRUE(man.ScanLanguages());
    EXPECT_EQ(man.Languages(), expected);

    TLangMan empty(dir.filePath("nowhere"));
    EXPECT_FALSE(empty.ScanLanguages());
    EXPECT_TRUE(empty.Languages().isEmpty());
    EXPECT_FALSE(empty.LoadLanguage(QString()));
}

TEST_F(LangManTest, LoadSetsLanguagesAndKeepsOrDropsTheModule)
{
    WritePack("English.uil", {{1, "en"}, {2, "English"}, {10, "hello"}});
    WritePack("Ukrainian.uil", {{1, "uk"}, {10, "привіт"}});
    WritePack("Long.uil", {{1, "eng"}, {10, "x"}});
    WritePack("Zero.uil", {{1, ""}});
    QFile::copy(dir.filePath("English.uil"), dir.filePath("Corrupt.uil"));
    {
        QFile f(dir.filePath("Corrupt.uil"));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // The last byte is overwritten in place, so the size stays right and only a check of the
        // contents can notice. The block closes the file before it is loaded.
        f.seek(f.size() - 1);
        f.write("!");
    }

    TLangMan man(dir.path());
    EXPECT_EQ(man.GetString(10), "");
    ASSERT_TRUE(man.ScanLanguages());

    ASSERT_TRUE(man.LoadLanguage(""));
    EXPECT_EQ(man.GetString(10), "hello");
    EXPECT_EQ(VeltoWork.UILang, "en");
    EXPECT_EQ(VeltoWork.ApiLang, "en");

    ASSERT_TRUE(man.LoadLanguage("Ukrainian.uil"));
    EXPECT_EQ(VeltoWork.UILang, "uk");
    // The API code can differ from the interface code: uk becomes ua.
    EXPECT_EQ(VeltoWork.ApiLang, "ua");

    ASSERT_TRUE(man.LoadLanguage("Long.uil"));
    // The three-letter code eng is not taken over; both languages become ru instead.
    EXPECT_EQ(VeltoWork.UILang, "ru");
    EXPECT_EQ(VeltoWork.ApiLang, "ru");
    ASSERT_TRUE(man.LoadLanguage("Zero.uil"));
    EXPECT_EQ(VeltoWork.UILang, "ru");

    // A missing file keeps what is loaded; names outside the folder are not followed.
    ASSERT_TRUE(man.LoadLanguage("English.uil"));
    EXPECT_FALSE(man.LoadLanguage("Missing.uil"));
    // This path leads back to the English pack, which exists, so the refusal is due to the folder
    // in the name and not to a missing file.
    EXPECT_FALSE(man.LoadLanguage("../" + QDir(dir.path()).dirName() + "/English.uil"));
    EXPECT_EQ(man.GetString(10), "hello");

    // A file that is there but broken leaves no language at all.
    EXPECT_FALSE(man.LoadLanguage("Corrupt.uil"));
    // After a broken file neither the new texts nor the old ones are left, whereas the missing
    // file above kept hello.
    EXPECT_FALSE(man.IsLoaded());
    EXPECT_EQ(man.GetString(10), "");
}

TEST_F(LangManTest, PlaceholderGuardsAndLengthLimit)
{
    // The emoji takes units 2046 and 2047, counted from 0. A cut after 2047 units would keep its
    // first half, so one more unit goes and 2046 remain.
    const QString longText = QString(2046, 'x') + QString::fromUcs4(U"\U0001F600") + "tail";
    WritePack("T.uil", {{1, "en"},
                        {20, "Hello, %s!"},
                        {21, "%s and %s"},
                        {22, "no placeholder"},
                        {23, "%d files"},
                        {24, "%d of %d"},
                        {25, "%s is %d"},
                        {26, "%d%%"},
                        {27, longText}});
    TLangMan man(dir.path());
    ASSERT_TRUE(man.LoadLanguage("T.uil"));

    struct Case {
        const char *what;
        QString actual, expected;
    };
    // A format comes back unchanged unless its placeholders match the arguments in kind and
    // number: with one number "%d of %d" stays as it is, while "%d%%" has one placeholder and an
    // escaped percent sign and becomes 5%.
    const Case cases[] = {
        {"S fits", man.GetStringFmtS(20, "Ann"), "Hello, Ann!"},
        {"S twice", man.GetStringFmtS(21, "Ann"), "%s and %s"},
        {"S none", man.GetStringFmtS(22, "Ann"), "no placeholder"},
        {"S on %d", man.GetStringFmtS(23, "Ann"), "%d files"},
        {"D fits", man.GetStringFmtD(23, 10), "10 files"},
        {"D twice", man.GetStringFmtD(24, 1), "%d of %d"},
        {"DD fits", man.GetStringFmtDD(24, 1, 2), "1 of 2"},
        {"DD once", man.GetStringFmtDD(23, 1, 2), "%d files"},
        // The counted placeholder fits, but another one would read a missing argument.
        {"S with %d", man.GetStringFmtS(25, "Ann"), "%s is %d"},
        {"D with %s", man.GetStringFmtD(25, 3), "%s is %d"},
        {"percent", man.GetStringFmtD(26, 5), "5%"},
        {"absent", man.GetStringFmtS(99, "x"), ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.what;

    // Long texts are cut to 2047 units, without leaving half a surrogate pair.
    EXPECT_EQ(man.GetString(27), QString(2046, 'x'));
}

} // namespace
