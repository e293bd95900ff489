/*
 * Checks what counts as the same entry in each small record list and what a repeated add or put
 * does to it. An add leaves the stored entry in its place, while a put that changes something
 * moves it to the end, so several tests compare order as well as content. One fixture drives
 * expiry from a clock held in a test variable. The last tests cover how names are joined and how
 * texts are known by their hash.
 */
#include "foundation/record_lists.h"

#include "foundation/string_hash.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

// Projects each record to the fields a test cares about, in list order. The list[0] inside
// decltype is not evaluated, so an empty list is fine.
template <class TList, class TProject> auto Entries(const TList &list, TProject project)
{
    std::vector<decltype(project(list[0]))> out;
    for (const auto &rec : list)
        out.push_back(project(rec));
    return out;
}

TEST(SomeIdList, AddsOnceAndRemoves)
{
    TSomeIdList list;
    list.AddUnique(5);
    list.AddUnique(-3);
    list.AddUnique(5);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_TRUE(list.HasId(-3));
    EXPECT_FALSE(list.HasId(0));
    list.RemoveId(5);
    list.RemoveId(99);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list[0].Id, -3);
}

TEST(MsgIdList, FirstEntryWins)
{
    TMsgIdList list;
    list.AddUnique(7, 100);
    list.AddUnique(7, 200);
    list.AddUnique(8, 100);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list[0].Pts, 100);

    list.RemoveMsg(7);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list[0].MsgId, 8);
}

// Identity is every compared field, exactly; anything else is a separate entry.
TEST(RecordIdentity, ListsCompareTheirKeyFieldsOnly)
{
    TNamesList names;
    names.AddUnique(1, 0);
    names.AddUnique(1, 2);
    names.AddUnique(1, 0);
    names.AddUnique(2, 0);
    EXPECT_EQ(names.Count(), 3);

    // Keys are compared with case, so "key", "KEY" and the row with a different third number make
    // three entries.
    TVideoList videos;
    videos.AddUnique(1, 2, 3, "key");
    videos.AddUnique(1, 2, 3, "KEY");
    videos.AddUnique(1, 2, 3, "key");
    videos.AddUnique(1, 2, 4, "key");
    EXPECT_EQ(videos.Count(), 3);

    TPreviewList previews;
    previews.AddPreview(1, 2, "https://a.test/X.jpg", false);
    previews.AddPreview(1, 2, "https://a.test/x.jpg", false);
    previews.AddPreview(1, 3, "https://a.test/x.jpg", false);
    previews.AddPreview(1, 2, "https://a.test/X.jpg", false);
    EXPECT_EQ(previews.Count(), 3);

    TRstrdList restored;
    restored.AddUnique(5, 10);
    restored.AddUnique(5, 11);
    restored.AddUnique(5, 10);
    EXPECT_EQ(restored.Count(), 2);

    // The first number alone identifies an entry here, so the second add doesn't change the length
    // 2.
    TIndexList indexes;
    indexes.AddUnique(4, 2);
    indexes.AddUnique(4, 9);
    TIndexLenRec index;
    ASSERT_TRUE(indexes.FindIndex(4, index));
    EXPECT_EQ(index.Len, 2);
    EXPECT_FALSE(indexes.FindIndex(5, index));

    TFirstLastList names2;
    names2.AddUnique(1, "A", "P", true);
    names2.AddUnique(1, "B", "Q", false);
    ASSERT_EQ(names2.Count(), 1);
    EXPECT_EQ(names2[0].First, "A");
}

// Adding a known preview can set its urgent flag but not clear it, and the entry keeps its place
// either way.
TEST(PreviewList, UrgencyIsRaisedNeverDropped)
{
    TPreviewList list;
    list.AddPreview(1, 0, "u1", true);
    list.AddPreview(2, 0, "u2", false);
    list.AddPreview(1, 0, "u1", false);
    EXPECT_EQ(Entries(list, [](const TPreviewRec &r) { return std::pair(r.Id, r.Urgent); }),
              (std::vector<std::pair<int64_t, bool>>{{1, true}, {2, false}}));

    list.AddPreview(2, 0, "u2", true);
    list.AddPreview(3, 0, "u3", false);
    list.AddPreview(1, 0, "u1", true);
    EXPECT_EQ(Entries(list, [](const TPreviewRec &r) { return std::pair(r.Id, r.Urgent); }),
              (std::vector<std::pair<int64_t, bool>>{{1, true}, {2, true}, {3, false}}));
}

// A smaller value is dropped and the order stays; a larger one takes the entry to the end. So 8
// after 10 changes nothing, and 12 puts peer 5 behind peer 6.
TEST(MaxLists, KeepTheLargestValueAndMoveItToTheEnd)
{
    TRstrdMaxList restored;
    restored.PutMax(5, 10);
    restored.PutMax(6, 1);
    restored.PutMax(5, 8);
    EXPECT_EQ(Entries(restored, [](const TRstrdRec &r) { return std::pair(r.PeerId, r.MsgId); }),
              (std::vector<std::pair<int64_t, int64_t>>{{5, 10}, {6, 1}}));
    restored.PutMax(5, 10);
    restored.PutMax(5, 12);
    EXPECT_EQ(Entries(restored, [](const TRstrdRec &r) { return std::pair(r.PeerId, r.MsgId); }),
              (std::vector<std::pair<int64_t, int64_t>>{{6, 1}, {5, 12}}));
}

TEST(FlagsList, ChangedFlagsReplaceAndKeepTheStoredPeer)
{
    TFlagsList list;
    list.PutFlags(1, 2, 3);
    list.PutFlags(5, 2, 1);
    // The flags are the same, so the entry stays first and the new peer 9 is ignored. The next put
    // changes the flags: the entry moves to the end but still holds peer 2.
    list.PutFlags(1, 9, 3);
    EXPECT_EQ(list[0].MsgId, 1);
    list.PutFlags(1, 9, 4);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list[0].MsgId, 5);
    EXPECT_EQ(list[1].MsgId, 1);
    EXPECT_EQ(list[1].PeerId, 2);
    EXPECT_EQ(list[1].Flags, 4);
}

TEST(SavedViewList, PutReplacesWholeEntryAtTheEnd)
{
    TSavedViewList list;
    list.PutView(1, 100, 5);
    list.PutView(2, 200, 6);
    list.PutView(1, 150, -3);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list[0].PeerId, 2);
    TSavedViewRec view;
    ASSERT_TRUE(list.GetView(1, view));
    EXPECT_EQ(view.MsgId, 150);
    EXPECT_EQ(view.Offset, -3);
    list.RemoveView(1);
    EXPECT_FALSE(list.GetView(1, view));
    EXPECT_EQ(list.Count(), 1);
}

// The list asks the lambda for the time, so a test ages entries by raising now. That member is
// declared first and so has its value before the list is built.
class MsgTextListTest : public ::testing::Test
{
protected:
    int64_t now = 1700000000;
    TMsgTextList list{[this] { return now; }};
};

TEST_F(MsgTextListTest, EntriesLiveExactlyAnHour)
{
    list.PutText(1, "old", false);
    now += 1;
    list.PutText(2, "newer", true);
    now += 3600;
    TMsgTextRec rec;
    EXPECT_FALSE(list.GetText(1, rec)) << "3601 seconds old";
    ASSERT_TRUE(list.GetText(2, rec)) << "3600 seconds old";
    EXPECT_EQ(rec.Text, "newer");
    EXPECT_TRUE(rec.Flag);
    EXPECT_EQ(rec.Time, now - 3600);
    // The lookups removed the expired entry; Count itself doesn't, as the test of puts with id
    // zero shows.
    EXPECT_EQ(list.Count(), 1);
    now += 1;
    list.Expire();
    EXPECT_EQ(list.Count(), 0);
}

// Entries with id zero don't replace each other, so both stay. A put with the known id 7 removes
// the old text and appends the new one with the current time.
TEST_F(MsgTextListTest, PutReplacesByIdExceptIdZero)
{
    list.PutText(0, "a", false);
    list.PutText(0, "b", false);
    list.PutText(7, "draft", false);
    list.PutText(8, "other", false);
    now += 10;
    list.PutText(7, "draft 2", true);
    EXPECT_EQ(Entries(list, [](const TMsgTextRec &r) { return r.Text; }),
              (std::vector<QString>{"a", "b", "other", "draft 2"}));
    EXPECT_EQ(list[3].Time, now);
    list.RemoveText(8);
    list.RemoveText(42);
    EXPECT_EQ(list.Count(), 3);
}

// A put with id zero skips the expiry sweep, so the entry of 3601 seconds is still counted until
// the put with id 2 drops it.
TEST_F(MsgTextListTest, PuttingExpiresOthersButIdZeroDoesNot)
{
    list.PutText(1, "stale", false);
    now += 3601;
    list.PutText(0, "piece", false);
    EXPECT_EQ(list.Count(), 2);
    list.PutText(2, "fresh", false);
    EXPECT_EQ(Entries(list, [](const TMsgTextRec &r) { return r.Text; }),
              (std::vector<QString>{"piece", "fresh"}));
}

TEST(FirstLastList, JoinNamesDisambiguatesSharedFirstNames)
{
    TFirstLastList list;
    list.AddUnique(1, "A", "P", true);
    list.AddUnique(2, "A", "Q", true);
    list.AddUnique(3, "B", "R", true);
    int32_t count = -1;
    EXPECT_EQ(list.JoinNames(", ", count), "A P., A Q., B, ");
    EXPECT_EQ(count, 3);

    // An entry added with false is neither listed nor counted, yet its first name makes "B" a
    // shared one, ignoring case. B therefore gets its initial.
    list.AddUnique(4, "b", "S", false);
    EXPECT_EQ(list.CountFirst("B"), 2);
    EXPECT_EQ(list.JoinNames(", ", count), "A P., A Q., B R., ");
    EXPECT_EQ(count, 3);
}

TEST(FirstLastList, InitialsOfUnusualLastNames)
{
    TFirstLastList list;
    // A letter outside the BMP takes two code units, and the initial must hold both.
    const QString astral = QString::fromUcs4(U"\U0001D4D0bc");
    list.AddUnique(1, "Ann", "", true);
    list.AddUnique(2, "ann", astral, true);
    list.AddUnique(3, " ", "Z", true);
    list.AddUnique(4, "", "Y", true);
    int32_t count = 0;
    // A shared first name without a last name is only trimmed; a unique one stays as it is.
    EXPECT_EQ(list.JoinNames("|", count), "Ann|ann " + QString::fromUcs4(U"\U0001D4D0") + ".| ||");
    EXPECT_EQ(count, 4);

    TFirstLastList empty;
    EXPECT_EQ(empty.JoinNames(", ", count), "");
    EXPECT_EQ(count, 0);
}

TEST(HashList, IdentityIsTheHashAlone)
{
    const QString a = "req36640", b = "req106591";
    ASSERT_NE(a, b);
    // These two different texts share a hash, so the list can't tell them apart: adding the second
    // is a repeat, and removing the hash removes both.
    ASSERT_EQ(StrHash(a), StrHash(b));

    THashList list;
    const int32_t h = list.AddText(a);
    EXPECT_EQ(h, int32_t(StrHash(a)));
    EXPECT_EQ(list.AddText(b), h);
    EXPECT_EQ(list.Count(), 1);
    EXPECT_TRUE(list.HasText(b));
    EXPECT_FALSE(list.HasText("req1"));
    list.RemoveHash(h);
    EXPECT_FALSE(list.HasText(a));
}

} // namespace
