/*
 * Ranks emoji by use and stores the ranking as a binary blob in the options. AddRecentEmoji merges
 * an entry, sorts and trims, and LoadRecentEmojis passes each stored entry through it, so a loaded
 * list is ordered too. SaveRecentEmojis writes the entries in their current order and caps counts
 * by position, and so relies on the list being sorted.
 */
#include "render/recent_emoji.h"

#include "foundation/time_utils.h"
#include "foundation/velto_stream.h"
#include "store/velto_opts.h"

#include <algorithm>

namespace
{

// Count, time, column, row, section and flags of one stored entry.
constexpr int64_t kEntryBytes = 14;
// The number of entries is stored as one 16-bit word; this limit also keeps every capped use count
// within its word.
constexpr int32_t kMaxStoredEntries = 0xFFFF;

} // namespace

TRecentEmojiList::TRecentEmojiList(int32_t maxCount, const TEmojiMan *catalogue)
    : MaxCount(maxCount), Catalogue(catalogue)
{
}

// Flags are left out of the comparison, so variants differing only in flags share one entry.
// Returns -1 when the emoji is not listed.
int32_t TRecentEmojiList::IndexOf(TEmoji emoji) const
{
    for (size_t i = 0; i < Items.size(); ++i) {
        const TEmoji e = Items[i].Emoji;
        if (e.Group == emoji.Group && e.Row == emoji.Row && e.Col == emoji.Col)
            return int32_t(i);
    }
    return -1;
}

void TRecentEmojiList::AddRecentEmoji(TEmoji emoji, int32_t count, int64_t time)
{
    TRecentEmoji entry{count, 0, emoji};
    const int32_t index = IndexOf(emoji);
    if (index >= 0) {
        // The listed entry is taken over whole, so the flags first stored stay and those passed in
        // are dropped.
        entry = Items[size_t(index)];
        ++entry.Count;
        Items.erase(Items.begin() + index);
    }
    entry.Time = time != 0 ? time : UnixNow();
    Items.push_back(entry);
    SortAndTrim();
}

void TRecentEmojiList::SortRecentEmojis()
{
    std::stable_sort(Items.begin(), Items.end(), [](const TRecentEmoji &a, const TRecentEmoji &b) {
        return a.Count != b.Count ? a.Count > b.Count : a.Time > b.Time;
    });
}

void TRecentEmojiList::SortAndTrim()
{
    SortRecentEmojis();
    // Runs after sorting, so what is cut off has the lowest counts and, among equals, the oldest
    // times.
    if (MaxCount > 0 && Count() > MaxCount)
        Items.resize(size_t(MaxCount));
}

void TRecentEmojiList::CopyToEmojiList(TEmojiList &list) const
{
    for (const TRecentEmoji &entry : Items)
        list.Add(entry.Emoji);
}

// Adds to what is already listed and does not clear it first. A stored emoji that is already
// present counts as one more use, and its stored count is ignored.
void TRecentEmojiList::LoadRecentEmojis()
{
    const QByteArray blob = VeltoOpts ? VeltoOpts->Opts.RecentEmojis.Value : QByteArray();
    if (blob.size() < 2)
        return;
    TVeltoStream stream(blob);
    const uint16_t count = stream.ReadWord();
    QString text;
    // Entries the blob does not hold in full are not read.
    for (uint16_t i = 0; i < count && stream.Size() - stream.Position() >= kEntryBytes; ++i) {
        const uint16_t uses = stream.ReadWord();
        const int64_t time = stream.ReadInt64();
        TEmoji emoji;
        emoji.Col = stream.ReadByte();
        emoji.Row = stream.ReadByte();
        emoji.Group = stream.ReadByte();
        emoji.Flags = stream.ReadByte();
        // Skipped only after all fields are read, so the stream stands at the start of the next
        // entry.
        if (Catalogue && !Catalogue->GetTextByEmoji(emoji, text))
            continue;
        AddRecentEmoji(emoji, uses, time);
    }
}

void TRecentEmojiList::SaveRecentEmojis() const
{
    QByteArray blob;
    const int32_t n = std::min(Count(), kMaxStoredEntries);
    if (n > 0) {
        TVeltoStream stream;
        stream.WriteWord(uint16_t(n));
        // Three entries with 50, 9 and 1 uses are saved with counts 3, 2 and 1.
        for (int32_t i = 0; i < n; ++i) {
            const TRecentEmoji &entry = Items[size_t(i)];
            // Capping each count at its distance from the end keeps the order and lets new
            // favourites catch up with old ones.
            stream.WriteWord(uint16_t(std::clamp<int64_t>(entry.Count, 0, n - i)));
            stream.WriteInt64(entry.Time);
            stream.WriteByte(entry.Emoji.Col);
            stream.WriteByte(entry.Emoji.Row);
            stream.WriteByte(entry.Emoji.Group);
            stream.WriteByte(entry.Emoji.Flags);
        }
        blob = stream.Bytes();
    }
    // An empty list stores an empty blob, which replaces the earlier one and loads as no entries.
    if (VeltoOpts)
        VeltoOpts->SetRecentEmojis(blob);
}
