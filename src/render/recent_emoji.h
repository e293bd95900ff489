#pragma once

#include "render/emoji_man.h"

#include <cstdint>
#include <vector>

struct TRecentEmoji {
    int64_t Count = 0;
    int64_t Time = 0; // Unix seconds of the last use
    TEmoji Emoji;
};

// The emoji used lately, most used first and, among equals, latest first. One emoji (one cell of
// one section, whatever its flags) has at most one entry. Kept in the options as "RecentEmojis".
class TRecentEmojiList
{
public:
    // MaxCount 0 keeps every entry. Stored entries that the catalogue does not know are dropped
    // when they are loaded; without a catalogue every entry is kept.
    explicit TRecentEmojiList(int32_t maxCount, const TEmojiMan *catalogue = EmojiMan.get());

    // Counts one more use of an emoji already listed (its Count is then not used); Time 0 means
    // now.
    void AddRecentEmoji(TEmoji emoji, int32_t count, int64_t time);
    void SortRecentEmojis();
    void SortAndTrim();
    void CopyToEmojiList(TEmojiList &list) const;
    void LoadRecentEmojis();
    void SaveRecentEmojis() const;
    void ClearRecentEmojis() { Items.clear(); }

    int32_t Count() const { return int32_t(Items.size()); }
    const TRecentEmoji &operator[](int32_t index) const { return Items[size_t(index)]; }
    int32_t IndexOf(TEmoji emoji) const;

private:
    int32_t MaxCount;
    const TEmojiMan *Catalogue;
    std::vector<TRecentEmoji> Items;
};
