#pragma once

#include "render/emoji_man.h"

#include <gtest/gtest.h>

namespace torva::test
{

// A catalogue without sprite sheets, for tests that only need emoji found in text and their
// sizes; a catalogue the test found in place (the program's) is left alone.
class EmojiFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (EmojiMan)
            return;
        EmojiMan = std::make_unique<TEmojiMan>(TEmojiSheetSource{nullptr, nullptr, 96});
        SetDefaultEmojiMatcher(EmojiMan.get());
        owned_ = true;
    }
    void TearDown() override
    {
        if (!owned_)
            return;
        SetDefaultEmojiMatcher(nullptr);
        EmojiMan.reset();
    }

    static QString Grin() { return QString::fromUcs4(U"\U0001F600"); }
    static uint32_t GrinCode()
    {
        TEmoji emoji;
        EXPECT_TRUE(EmojiMan->FindByText(Grin(), emoji));
        return emoji.Packed();
    }

private:
    bool owned_ = false;
};

} // namespace torva::test
