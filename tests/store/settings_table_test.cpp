/*
 * Checks the settings table, where values are kept as texts under a key and read back through
 * typed calls with a default. Reading has three outcomes that the tests keep apart: a stored
 * value, no row for the key, and a read the engine failed. Writers look at the stored text first
 * and skip the write when nothing would change, which the tests count with triggers.
 */
#include "store/base_sql.h"
#include "store_fixture.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{

class SettingsTable : public StoreFixture
{
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        ASSERT_TRUE(reopen());
    }

    // Bypasses the typed writers, so a test can store what they would skip or not produce, such as
    // an empty text under a new key.
    void storeRaw(const QString &key, const QString &value)
    {
        ASSERT_EQ(base->ExecWrite("INSERT OR REPLACE INTO settings (p, v) VALUES (:p, :v);",
                                  [&](SqlQuery &q) {
                                      q.bindText("p", key);
                                      q.bindText("v", value);
                                  }),
                  1);
    }

    // Counts the rows written to settings from here on, whatever statement writes them.
    void countWrites()
    {
        // The triggers and their table are temporary, so they belong to this connection and vanish
        // with it. Each row inserted or updated in settings adds one row to writes.
        ASSERT_TRUE(
            base->Connection.exec("CREATE TEMP TABLE writes (n);"
                                  "CREATE TEMP TRIGGER w_ins AFTER INSERT ON main.settings BEGIN "
                                  "INSERT INTO writes VALUES (1); END;"
                                  "CREATE TEMP TRIGGER w_upd AFTER UPDATE ON main.settings BEGIN "
                                  "INSERT INTO writes VALUES (1); END;"));
    }
    int64_t writes() { return scalar("SELECT COUNT(*) FROM temp.writes;"); }
};

TEST_F(SettingsTable, ValuesRoundTripAsDecimalTexts)
{
    EXPECT_TRUE(base->WriteString("s", "Grüße, мир"));
    // Written as a subtraction because 2147483648 does not fit an int, and the minus sign would be
    // applied only after the literal.
    EXPECT_TRUE(base->WriteInteger("i", -2147483647 - 1));
    EXPECT_TRUE(base->WriteInt64("l", std::numeric_limits<int64_t>::min()));
    EXPECT_TRUE(base->WriteBool("t", true));
    EXPECT_TRUE(base->WriteBool("f", false));

    EXPECT_EQ(base->ReadString("s", ""), "Grüße, мир");
    EXPECT_EQ(base->ReadInteger("i", 0), -2147483647 - 1);
    EXPECT_EQ(base->ReadInt64("l", 0), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(base->ReadBool("t", false), true);
    // Read with both defaults, so the result can only come from the stored value.
    EXPECT_EQ(base->ReadBool("t", true), true);
    EXPECT_EQ(base->ReadBool("f", true), false);

    const std::pair<const char *, const char *> stored[] = {
        {"i", "-2147483648"}, {"l", "-9223372036854775808"}, {"t", "1"}, {"f", "0"}};
    for (const auto &[key, value] : stored) {
        const auto got = base->ReadSetting(key);
        ASSERT_TRUE(got);
        EXPECT_TRUE(got->Found);
        EXPECT_EQ(got->Text, value);
    }
}

TEST_F(SettingsTable, DefaultsForAbsentEmptyAndUnparsableValues)
{
    storeRaw("empty", "");
    storeRaw("word", "abc");
    // One more than the largest 32-bit integer: ReadInteger falls back to its default of 7, while
    // ReadInt64 returns the number.
    storeRaw("big", "2147483648");
    storeRaw("two", "2");

    const auto absent = base->ReadSetting("absent");
    // A missing key is still a read that worked: the result holds a value whose Found is false.
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent->Found);
    EXPECT_EQ(absent->Text, "");
    const auto empty = base->ReadSetting("empty");
    ASSERT_TRUE(empty);
    // Found tells a stored empty text from a missing key, although the typed reads below give the
    // default for both.
    EXPECT_TRUE(empty->Found);

    struct Case {
        const char *key;
        QString string;
        int32_t integer;
        int64_t int64;
        bool boolean;
    };
    const Case cases[] = {
        {"absent", "def", 7, 8, true}, {"empty", "def", 7, 8, true},
        {"word", "abc", 7, 8, true},   {"big", "2147483648", 7, 2147483648, true},
        {"two", "2", 2, 2, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(base->ReadString(c.key, "def"), c.string);
        EXPECT_EQ(base->ReadInteger(c.key, 7), c.integer);
        EXPECT_EQ(base->ReadInt64(c.key, 8), c.int64);
        EXPECT_EQ(base->ReadBool(c.key, true), c.boolean);
    }
    // The same text gave true above, so an unparsable value follows the default that is passed in.
    EXPECT_EQ(base->ReadBool("word", false), false);
}

TEST_F(SettingsTable, WritesOnlyWhatChanged)
{
    countWrites();
    EXPECT_TRUE(base->WriteString("Lang", "en"));
    EXPECT_EQ(writes(), 1);
    EXPECT_TRUE(base->WriteString("Lang", "en"));
    EXPECT_EQ(writes(), 1);
    EXPECT_TRUE(base->WriteString("Lang", "En")); // exact comparison
    EXPECT_EQ(writes(), 2);
    // The second text replaced the first in its row and did not add another.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM settings WHERE p = 'Lang';"), 1);
    EXPECT_EQ(base->ReadString("Lang", ""), "En");

    // An empty text for a key that is not there reads the same as no row: nothing to write.
    EXPECT_TRUE(base->WriteString("Skin", ""));
    EXPECT_EQ(base->ReadSetting("Skin")->Found, false);
    EXPECT_EQ(writes(), 2);
    // But it does replace a stored text.
    EXPECT_TRUE(base->WriteString("Lang", ""));
    EXPECT_EQ(writes(), 3);
    // The empty text is stored now, yet ReadString gives the default for it.
    EXPECT_EQ(base->ReadString("Lang", "def"), "def");
}

TEST_F(SettingsTable, ResetForgetsEverything)
{
    ASSERT_TRUE(base->WriteBool("TrayIcon", false));
    ASSERT_TRUE(base->WriteString("URL", "session"));
    EXPECT_TRUE(base->ResetSettingsTable());
    EXPECT_EQ(base->ReadBool("TrayIcon", true), true);
    EXPECT_EQ(base->ReadString("URL", "none"), "none");
    EXPECT_EQ(base->ReadInteger("BaseVer", 0), 0);
    // The table has to be usable right after the reset, not just empty.
    EXPECT_TRUE(base->WriteString("URL", "again"));
    EXPECT_EQ(base->ReadString("URL", ""), "again");
}

// A read the engine failed holds no value, neither the default nor what an absent key gives, and
// a write after it is not made.
TEST_F(SettingsTable, AFailedReadIsNoValueAndIsLogged)
{
    ASSERT_TRUE(base->WriteInteger("n", 5));
    // Without the table each statement on it fails in the engine, which is different from a key
    // that is not there.
    ASSERT_TRUE(base->DropTable("settings"));
    EXPECT_FALSE(base->ReadSetting("n"));
    EXPECT_FALSE(base->ReadString("n", "def"));
    EXPECT_FALSE(base->ReadInteger("n", 9));
    EXPECT_FALSE(base->ReadInt64("n", 9));
    // Spelled out with has_value, since the check is for a missing result and not for a stored
    // false.
    EXPECT_FALSE(base->ReadBool("n", true).has_value());
    EXPECT_FALSE(base->WriteInteger("n", 6));
    // The five reads above log one error each, and the sixth comes from the read that WriteInteger
    // makes before it would write.
    EXPECT_GE(logLines("SQL_Error: 1, no such table: settings"), 6);
}

} // namespace
