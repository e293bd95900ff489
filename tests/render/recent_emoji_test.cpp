/*
 * Checks the list of recently used emoji: how uses are counted and ordered, which entry leaves a
 * full list, and the bytes kept in the RecentEmojis option. Saving writes to the options object
 * and loading reads from it, so a second list over the same options sees what the first one saved.
 * The clock is replaced by the fixture's own, which gives entries stored without a time a known
 * one. The catalogue is handed to each list and decides while loading which cells are real emoji.
 */
#include "render/recent_emoji.h"

#include "foundation/time_utils.h"
#include "store/velto_opts.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

class RecentEmojiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VeltoOpts = &options;
        // The clock source answers in milliseconds while the list stores seconds, hence the
        // factor. The lambda reads now at each call, so a test moves the time by changing that
        // member.
        SetClockSource([this] { return now * 1000; });
        catalogue = std::make_unique<TEmojiMan>(TEmojiSheetSource{});
    }
    void TearDown() override
    {
        VeltoOpts = nullptr;
        // The lambda holds a pointer to this fixture and has to go before the fixture does.
        SetClockSource({});
    }

    TEmoji Find(const char32_t *key) const
    {
        // A function that returns a value cannot use ASSERT, so a failed search is reported and
        // the default emoji is returned.
        TEmoji e;
        EXPECT_TRUE(catalogue->FindByText(QString::fromUcs4(key), e));
        return e;
    }

    // The first cells of section 1 are plain emoji, one each.
    static TEmoji Cell(int n) { return MakeEmoji(uint8_t(n % 48), uint8_t(n / 48), 1, 0); }

    // Pairs of count and emoji in list order, so that one comparison checks both the counts and
    // the sorting. Times are left out.
    static std::vector<std::pair<int64_t, TEmoji>> Entries(const TRecentEmojiList &list)
    {
        std::vector<std::pair<int64_t, TEmoji>> out;
        for (int32_t i = 0; i < list.Count(); ++i)
            out.emplace_back(list[i].Count, list[i].Emoji);
        return out;
    }

    int64_t now = 1500000000;
    TVeltoOpts options;
    std::unique_ptr<TEmojiMan> catalogue;
};

TEST_F(RecentEmojiTest, RepeatedUseCountsAndTakesTheLatestTime)
{
    TRecentEmojiList list(42, catalogue.get());
    for (int i = 0; i < 3; ++i) {
        // Time 0 stands for the current clock. The third use falls at start + 2 and the loop then
        // moves now to start + 3, which is why the stored time is now - 1.
        list.AddRecentEmoji(Cell(5), 1, 0);
        ++now;
    }
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list[0].Count, 3);
    EXPECT_EQ(list[0].Time, now - 1);

    // Tone variants have cells of their own; a listed emoji keeps its stored flags.
    list.AddRecentEmoji(Find(U"\U0001F44D\U0001F3FB"), 1, 10);
    list.AddRecentEmoji(Find(U"\U0001F44D\U0001F3FC"), 1, 11);
    list.AddRecentEmoji(Find(U"\U0001F44D\U0001F3FB"), 1, 12);
    TEmoji flagged = Cell(5);
    flagged.Flags = kEmojiEmptyPlace;
    // This use has to land on the entry already listed, giving 3 + 1 = 4. If flags took part in
    // the search, Cell(5) would appear twice.
    list.AddRecentEmoji(flagged, 1, 13);
    const std::vector<std::pair<int64_t, TEmoji>> expected = {
        {4, Cell(5)},
        {2, Find(U"\U0001F44D\U0001F3FB")},
        {1, Find(U"\U0001F44D\U0001F3FC")},
    };
    EXPECT_EQ(Entries(list), expected);
}

TEST_F(RecentEmojiTest, TheOldestOfTheLeastUsedGoesFirst)
{
    TRecentEmojiList list(42, catalogue.get());
    list.AddRecentEmoji(Cell(0), 1, 100);
    list.AddRecentEmoji(Cell(0), 1, 100); // used twice: stays
    // Cell(1) to Cell(41) fill the list up to 42 entries together with Cell(0). Cell(42) then
    // needs a place: among the entries used once, Cell(1) has the oldest time, 101, and leaves.
    // The rest stand newest first, from Cell(42) with time 142 down to Cell(2) with 102.
    for (int i = 1; i <= 42; ++i)
        list.AddRecentEmoji(Cell(i), 1, 100 + i);
    ASSERT_EQ(list.Count(), 42);
    EXPECT_EQ(list[0].Emoji, Cell(0));
    EXPECT_EQ(list[1].Emoji, Cell(42));
    EXPECT_EQ(list.IndexOf(Cell(1)), -1);
    EXPECT_EQ(list[41].Emoji, Cell(2));

    // A capacity of 0 means no limit.
    TRecentEmojiList unbounded(0, catalogue.get());
    for (int i = 0; i < 100; ++i)
        unbounded.AddRecentEmoji(Cell(i), 1, 0);
    EXPECT_EQ(unbounded.Count(), 100);
}

TEST_F(RecentEmojiTest, BlobBytesAndRoundTrip)
{
    TRecentEmojiList list(42, catalogue.get());
    // Eight different bytes in the time make the byte order visible: the blob has them from 08
    // down to 01.
    list.AddRecentEmoji(Cell(1), 9, 0x0102030405060708);
    list.AddRecentEmoji(Cell(50), 9, 2);
    list.AddRecentEmoji(Cell(2), 9, 1);
    list.SaveRecentEmojis();
    // Two bytes for the number of entries, then 14 for each: count (2), time (8), emoji (4), with
    // the low byte first, 44 bytes in all. The counts are written as 3, 2, 1 by position, although
    // each emoji was added with 9. Cell(50) is column 50 % 48 = 2, row 50 / 48 = 1, section 1,
    // flags 0, so 02010100.
    const QByteArray expected = QByteArray::fromHex("0300"
                                                    "0300"
                                                    "0807060504030201"
                                                    "01000100"
                                                    "0200"
                                                    "0200000000000000"
                                                    "02010100"
                                                    "0100"
                                                    "0100000000000000"
                                                    "02000100");
    EXPECT_EQ(options.Opts.RecentEmojis.Value, expected);

    TRecentEmojiList loaded(42, catalogue.get());
    loaded.LoadRecentEmojis();
    const std::vector<std::pair<int64_t, TEmoji>> counts = {
        {3, Cell(1)}, {2, Cell(50)}, {1, Cell(2)}};
    EXPECT_EQ(Entries(loaded), counts);
    // Counts by position come out the same when saved again, so loading and saving does not change
    // the bytes.
    loaded.SaveRecentEmojis();
    EXPECT_EQ(options.Opts.RecentEmojis.Value, expected);

    TEmojiList shown;
    loaded.CopyToEmojiList(shown);
    EXPECT_EQ(shown.Items, (std::vector<TEmoji>{Cell(1), Cell(50), Cell(2)}));

    loaded.ClearRecentEmojis();
    // A cleared list is saved as no bytes at all, not as a header with the number 0.
    loaded.SaveRecentEmojis();
    EXPECT_TRUE(options.Opts.RecentEmojis.Value.isEmpty());
    EXPECT_EQ(options.Opts.RecentEmojis.Value.size(), 0);
}

TEST_F(RecentEmojiTest, LoadingChecksLengthsAndDropsUnknownEmoji)
{
    TRecentEmojiList list(42, catalogue.get());
    list.AddRecentEmoji(Cell(7), 1, 5);
    // Neither blob holds the two bytes of the header, and the entry already in the list must
    // survive both attempts.
    for (const QByteArray &blob : {QByteArray(), QByteArray(1, '\x05')}) {
        options.Opts.RecentEmojis.Value = blob;
        list.LoadRecentEmojis();
        EXPECT_EQ(list.Count(), 1);
    }

    // Five promised, one unknown cell, one empty place, one good, one good with time 0, and a
    // last entry cut short.
    options.Opts.RecentEmojis.Value = QByteArray::fromHex("0500"
                                                          "0100"
                                                          "0100000000000000"
                                                          "2f2d0100"
                                                          "0100"
                                                          "0100000000000000"
                                                          "00000101"
                                                          "0200"
                                                          "0900000000000000"
                                                          "03000100"
                                                          "0100"
                                                          "0000000000000000"
                                                          "04000100"
                                                          "0100"
                                                          "0100000000");
    // The unknown cell and the empty place are passed over and reading goes on behind them. It
    // ends at the last entry, which has 7 of its 14 bytes, whatever number the header promised;
    // two entries remain.
    TRecentEmojiList loaded(42, catalogue.get());
    loaded.LoadRecentEmojis();
    ASSERT_EQ(loaded.Count(), 2);
    EXPECT_EQ(loaded[0].Emoji, Cell(3));
    EXPECT_EQ(loaded[0].Count, 2);
    EXPECT_EQ(loaded[1].Emoji, Cell(4));
    EXPECT_EQ(loaded[1].Time, now);

    // A repeated entry counts one more use of the first.
    options.Opts.RecentEmojis.Value = QByteArray::fromHex("0200"
                                                          "0500"
                                                          "0100000000000000"
                                                          "03000100"
                                                          "0700"
                                                          "0200000000000000"
                                                          "03000100");
    // The second entry's own count of 7 is not added: 5 + 1 = 6. Its time, 2, is the later one and
    // replaces 1.
    TRecentEmojiList repeated(42, catalogue.get());
    repeated.LoadRecentEmojis();
    ASSERT_EQ(repeated.Count(), 1);
    EXPECT_EQ(repeated[0].Count, 6);
    EXPECT_EQ(repeated[0].Time, 2);
}

} // namespace
