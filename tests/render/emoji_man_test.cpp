/*
 * Tests the emoji catalogue in three stages: text matching, group lists and skin tones without any
 * sheet, drawing from a tiny sheet made in memory, and the full sheets the build produced. Tones
 * are kept in the global options, which the first fixture points at its own object. Sheets are
 * decoded on a worker: a draw or GetSheet sets the work going, and the picture becomes available
 * while the main thread processes events. Pixel checks therefore wait through SheetArrived first,
 * except where the state before arrival is what is tested.
 */
#include "render/emoji_man.h"

#include "foundation/paths.h"
#include "platform/canvas.h"
#include "platform/resource_pack.h"
#include "platform/webp_decoder.h"
#include "store/velto_opts.h"
#include "support/paint_count.h"

#include <gtest/gtest.h>
#include <webp/encode.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <cstring>
#include <memory>
#include <set>
#include <vector>

namespace
{

// Code points above U+FFFF become two UTF-16 units here, which is why lengths in these tests count
// most pictures as 2.
QString U(const char32_t *s)
{
    return QString::fromUcs4(s);
}

// Runs the events until the sheet's worker has handed it over.
bool SheetArrived(const TEmojiMan &catalogue, uint8_t large)
{
    // The call is made for its side effect of starting the decoding; without a request the loop
    // below could wait until its limit.
    catalogue.GetSheet(large);
    const auto held = [&] {
        return large == 1 ? catalogue.IsLargeSheetDecoded() : catalogue.IsSmallSheetDecoded();
    };
    QElapsedTimer clock;
    clock.start();
    // The hand-over needs this thread's events, so sleeping instead of processing them would never
    // see it. The limit of 20 seconds turns a lost hand-over into a failed assertion rather than a
    // hang.
    while (!held() && clock.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // True means that the worker is done, not that there is a picture: a pack without the sheet
    // ends up here too, with GetSheet still empty.
    return held();
}

bool LargeSheetArrived(const TEmojiMan &catalogue)
{
    return SheetArrived(catalogue, 1);
}

// A catalogue with an empty sheet source, enough for everything that draws nothing, and options of
// its own.
class EmojiManTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VeltoOpts = &options;
        man = std::make_unique<TEmojiMan>(TEmojiSheetSource{});
    }
    // The options die with the fixture, so the global pointer must not outlive them.
    void TearDown() override { VeltoOpts = nullptr; }

    // A reference, so that tests can both plant a stored blob and read what the catalogue wrote.
    QByteArray &Colors() { return options.Opts.ColorsEmojis.Value; }

    // A key that is not found is reported as a failure at once, with the key, but the test goes
    // on.
    TEmoji Find(const char32_t *key) const
    {
        TEmoji e;
        EXPECT_TRUE(man->FindByText(U(key), e)) << U(key).toStdString();
        return e;
    }

    TVeltoOpts options;
    std::unique_ptr<TEmojiMan> man;
};

TEST_F(EmojiManTest, MatchesTheLongestKeyWithSelectorsNormalised)
{
    struct Case {
        const char32_t *text;
        const char32_t *key; // nullptr: no match
        int32_t len;
    };
    // Lengths are UTF-16 units of the text, not of the key. The flag sequence has 2 + 1 + 1 + 2 =
    // 6, counting a selector its key lacks. A trailing selector is taken in after U+263A, giving
    // 2, but left over after U+2764, giving 1. The grinning face has no toned key, so the tone
    // behind it is not consumed.
    const Case cases[] = {
        {U"\u263A\uFE0F", U"\u263A", 2},
        {U"\u263A\uFE0E", U"\u263A", 2},
        {U"\u263A", U"\u263A", 1},
        {U"\u2764\uFE0F", U"\u2764", 1},
        {U"\U0001F3F3\uFE0F\u200D\U0001F308", U"\U0001F3F3\u200D\U0001F308", 6},
        {U"\U0001F441\uFE0F\u200D\U0001F5E8\uFE0F", U"\U0001F441\u200D\U0001F5E8", 6},
        {U"\U0001F468\u200D\u2695\uFE0F", U"\U0001F468\u200D\u2695\uFE0F", 5},
        {U"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466",
         U"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466", 11},
        {U"\U0001F44D\U0001F3FB", U"\U0001F44D\U0001F3FB", 4},
        {U"\U0001F600\U0001F3FB", U"\U0001F600", 2},
        {U"\U0001F3FB", U"\U0001F3FB", 2},
        {U"\u0031\u20E3", U"\u0031\u20E3", 2},
        {U"\u0031", nullptr, 0},
        {U"a", nullptr, 0},
        {U"\uFE0F", nullptr, 0},
    };
    for (const Case &c : cases) {
        // The string needs a name: the pointer from utf16() is used after this statement.
        const QString text = U(c.text);
        // Starts at a value no match can give, so a match that forgot to set the length would
        // show.
        int32_t len = -1;
        TEmoji emoji;
        const bool found =
            man->MatchEmoji(reinterpret_cast<const char16_t *>(text.utf16()), len, emoji);
        EXPECT_EQ(found, c.key != nullptr) << text.toStdString();
        if (found && c.key) {
            EXPECT_EQ(len, c.len) << text.toStdString();
            EXPECT_EQ(emoji, Find(c.key)) << text.toStdString();
        }
    }
    int32_t len = 0;
    TEmoji emoji;
    // A null text is a plain "no match".
    EXPECT_FALSE(man->MatchEmoji(nullptr, len, emoji));
}

TEST_F(EmojiManTest, MatchNeverLooksPastTheEndOfTheText)
{
    // Past the terminator the buffer goes on into a family of eight units; the match must be
    // made from the two units before it.
    const QString family = U(U"\U0001F468\u200D\U0001F469\u200D\U0001F467");
    ASSERT_EQ(family.size(), 8);
    std::vector<char16_t> buffer(family.utf16(), family.utf16() + 8);
    // This overwrites the first joiner. The vector holds just the eight units, so this zero is the
    // sole end mark in it.
    buffer[2] = 0;
    int32_t len = 0;
    TEmoji emoji;
    ASSERT_TRUE(man->MatchEmoji(buffer.data(), len, emoji));
    EXPECT_EQ(len, 2);
    EXPECT_EQ(emoji, Find(U"\U0001F468"));
}

TEST_F(EmojiManTest, SharedCellsDrawOnePictureUnderTwoSections)
{
    // Pins the size of the built-in table; adding or removing keys has to change this number too.
    EXPECT_EQ(man->KeyCount(), 2364);
    const TEmoji unlisted = Find(U"\U0001F926");
    const TEmoji listed = Find(U"\U0001F926\u200D\u2642\uFE0F");
    // Both keys point at one cell of the sheet and differ in their group, so equality of two emoji
    // has to look at more than the cell.
    EXPECT_EQ(unlisted.Col, listed.Col);
    EXPECT_EQ(unlisted.Row, listed.Row);
    EXPECT_EQ(unlisted.Group, kEmojiUnlisted);
    EXPECT_EQ(listed.Group, 1);
    EXPECT_NE(unlisted, listed);
}

TEST_F(EmojiManTest, GroupListsAndTheirOrder)
{
    TEmojiList plain1, plain8, toned1;
    man->GetGroupEmojis(1, &plain1, false);
    man->GetGroupEmojis(8, &plain8, false);
    man->GetGroupEmojis(1, &toned1, true);
    // For group 1 the last argument decides between the full list of 896 and the reordered one of
    // 291.
    EXPECT_EQ(plain1.Count(), 896);
    EXPECT_EQ(plain8.Count(), 253);
    EXPECT_EQ(toned1.Count(), 291);
    EXPECT_EQ(plain8[0], Find(U"\U0001F3F3"));
    man->GetGroupEmojis(1, nullptr, true); // nothing to fill

    // The woman and man forms stand side by side.
    auto behind = [&](const char32_t *item, const char32_t *anchor) {
        // "Behind" means directly after the anchor, with nothing in between.
        const int32_t i = toned1.IndexOf(Find(item));
        const int32_t j = toned1.IndexOf(Find(anchor));
        return i >= 0 && i == j + 1;
    };
    // The order within a pair is not uniform: the woman follows the man, but the man doctor
    // follows the woman doctor. The checks also chain into runs of three: man, woman, blond woman,
    // and further on man astronaut, woman judge, man judge.
    EXPECT_TRUE(behind(U"\U0001F469", U"\U0001F468"));
    EXPECT_TRUE(behind(U"\U0001F468\u200D\u2695\uFE0F", U"\U0001F469\u200D\u2695\uFE0F"));
    EXPECT_TRUE(behind(U"\U0001F471\u200D\u2640\uFE0F", U"\U0001F469"));
    EXPECT_TRUE(behind(U"\U0001F468\u200D\u2696\uFE0F", U"\U0001F469\u200D\u2696\uFE0F"));
    EXPECT_TRUE(behind(U"\U0001F469\u200D\u2696\uFE0F", U"\U0001F468\u200D\U0001F680"));

    // The list is appended to, not replaced.
    TEmojiList twice = plain8;
    man->GetGroupEmojis(8, &twice, false);
    EXPECT_EQ(twice.Count(), 2 * 253);
}

TEST_F(EmojiManTest, PreferredToneTakesTheBasesPlaceInTheReorderedList)
{
    const TEmoji woman = Find(U"\U0001F469");
    // Passing true stores the tone as the preference for this base, which the next list then picks
    // up.
    man->NextSkinTone(woman, true); // the lightest tone
    TEmojiList list;
    man->GetGroupEmojis(1, &list, true);
    // The variant replaces its base, so the count is the same as without a preference.
    EXPECT_EQ(list.Count(), 291);
    const TEmoji variant = Find(U"\U0001F469\U0001F3FB");
    const int32_t i = list.IndexOf(variant);
    // At least 1, because the entry before it is read next.
    ASSERT_GE(i, 1);
    EXPECT_EQ(list[i - 1], Find(U"\U0001F468"));
    EXPECT_EQ(list.IndexOf(woman), -1);
}

TEST_F(EmojiManTest, SkinToneCycles)
{
    const TEmoji base = Find(U"\U0001F44D");
    std::vector<TEmoji> seen{base};
    TEmoji e = base;
    // Six steps from the base: five tones, then back to the start. Together with the starting
    // point that makes seven entries.
    for (int i = 0; i < 6; ++i)
        seen.push_back(e = man->NextSkinTone(e, false));
    const std::vector<TEmoji> expected = {
        base,
        Find(U"\U0001F44D\U0001F3FB"),
        Find(U"\U0001F44D\U0001F3FC"),
        Find(U"\U0001F44D\U0001F3FD"),
        Find(U"\U0001F44D\U0001F3FE"),
        Find(U"\U0001F44D\U0001F3FF"),
        base,
    };
    EXPECT_EQ(seen, expected);
    // With false the cycle is a mere lookup: it stores no preference and does not mark the option
    // as changed.
    EXPECT_TRUE(man->SkinTones().empty());
    EXPECT_FALSE(options.Opts.ColorsEmojis.Changed);

    // A profession keeps its suffix while the tone goes round.
    const TEmoji doctor = Find(U"\U0001F469\u200D\u2695\uFE0F");
    // The tone goes right after the first code point, before the joiner, and is not appended to
    // the whole sequence.
    EXPECT_EQ(man->NextSkinTone(doctor, false), Find(U"\U0001F469\U0001F3FB\u200D\u2695\uFE0F"));
    EXPECT_EQ(man->NextSkinTone(Find(U"\U0001F469\U0001F3FF\u200D\u2695\uFE0F"), false), doctor);

    const TEmoji plain = Find(U"\U0001F600");
    // An emoji without tones comes back as it is. So does a cell that no key uses, even when asked
    // to store.
    EXPECT_EQ(man->NextSkinTone(plain, false), plain);
    const TEmoji unknown = MakeEmoji(47, 45, 8, 0);
    EXPECT_EQ(man->NextSkinTone(unknown, true), unknown);
}

TEST_F(EmojiManTest, StoredTonesAndTheirBlob)
{
    const TEmoji base = Find(U"\U0001F44D");
    const TEmoji light = man->NextSkinTone(base, true);
    ASSERT_EQ(light, Find(U"\U0001F44D\U0001F3FB"));
    // A count of pairs, then each pair as two length-prefixed UTF-8 strings.
    const QByteArray expected = QByteArray::fromHex("0100"
                                                    "04000000f09f918d"
                                                    "04000000f09f8fbb");
    // Numbers are little-endian: 0100 is a 16-bit count of one pair, and 04000000 a 32-bit length
    // of four bytes. The pair is the thumbs-up base and the bare tone, not the combined emoji.
    EXPECT_EQ(Colors(), expected);
    EXPECT_TRUE(options.Opts.ColorsEmojis.Changed);

    TEmojiList list;
    man->GetGroupEmojis(1, &list, true);
    EXPECT_GE(list.IndexOf(light), 0);
    EXPECT_EQ(list.IndexOf(base), -1);

    // The last tone goes back to the base and forgets the preference.
    TEmoji e = light;
    // The start is already the first of the five tones, so four steps reach the last and the fifth
    // returns to the base.
    for (int i = 0; i < 5; ++i)
        e = man->NextSkinTone(e, true);
    EXPECT_EQ(e, base);
    EXPECT_TRUE(man->SkinTones().empty());
    // With no pairs left the blob is empty rather than a count of zero.
    EXPECT_TRUE(Colors().isEmpty());
}

TEST_F(EmojiManTest, LoadingTonesKeepsOnlyWhatTheCatalogueCanShow)
{
    // Builds one length-prefixed string as the blob holds it. The two upper length bytes stay
    // zero, which suffices for these short strings.
    auto str = [](const QString &s) {
        const QByteArray utf8 = s.toUtf8();
        QByteArray out(4, 0);
        const int32_t n = int32_t(utf8.size());
        out[0] = char(n);
        out[1] = char(n >> 8);
        return out + utf8;
    };
    const QString thumbs = U(U"\U0001F44D");
    const QString ok = U(U"\U0001F44C");
    const QString grin = U(U"\U0001F600");
    const QString tone3 = U(U"\U0001F3FD");
    // The count promises six pairs; the sixth breaks off in the middle of a length.
    QByteArray blob = QByteArray::fromHex("0600");
    blob += str(thumbs) + str(QString());          // empty tone: skipped
    blob += str("abc") + str(tone3);               // not an emoji
    blob += str(grin) + str(tone3);                // no tones for it
    blob += str(ok) + str("x");                    // not a tone
    blob += str(thumbs) + str(tone3);              // kept
    // Two bytes stand where a four-byte length should be, so reading stops here, and the pairs
    // before it are still kept.
    blob += str(ok) + QByteArray::fromHex("ff00"); // cut short: the rest is not read
    Colors() = blob;
    man->LoadSkinTones();
    // The first pair had the same base as the kept one, but being skipped it does not block the
    // later pair.
    const std::vector<std::pair<QString, QString>> expected = {{thumbs, tone3}};
    EXPECT_EQ(man->SkinTones(), expected);

    // A round trip writes the same bytes back.
    man->SaveSkinTones();
    const QByteArray saved = Colors();
    Colors() = saved;
    man->LoadSkinTones();
    man->SaveSkinTones();
    EXPECT_EQ(Colors(), saved);
    // The count is written anew from the pairs that were kept, 1 instead of the 6 it was loaded
    // with.
    EXPECT_EQ(saved, QByteArray::fromHex("0100") + str(thumbs) + str(tone3));

    // Too short to hold a count: nothing changes.
    Colors() = QByteArray(1, '\x01');
    man->LoadSkinTones();
    // The tones from the previous load survive, so a damaged option does not wipe them.
    EXPECT_EQ(man->SkinTones(), expected);
}

TEST_F(EmojiManTest, EmojiTextAndSizes)
{
    // The text can differ from the key: U+263A is looked up without a selector but written with
    // one, while the grinning face gets none.
    EXPECT_EQ(man->GetEmojiText(Find(U"\u263A")), U(U"\u263A\uFE0F"));
    EXPECT_EQ(man->GetEmojiText(Find(U"\U0001F600")), U(U"\U0001F600"));
    EXPECT_EQ(man->GetEmojiText(MakeEmoji(47, 45, 1, 0)), QString());
    TEmoji empty = Find(U"\U0001F600");
    // The cell is still a valid one; the flag alone is enough to make the text empty.
    empty.Flags = kEmojiEmptyPlace;
    EXPECT_EQ(man->GetEmojiText(empty), QString());

    EXPECT_EQ(man->GetEmojiSize(1, false), QSize(28, 28));
    // With true the size is that of the bare sheet cell, 18 for the small sheet at 96 pixels per
    // inch.
    EXPECT_EQ(man->GetEmojiSize(0, true), QSize(18, 18));
    struct Case {
        int32_t ppi;
        TEmojiSheetChoice choice;
    };
    // The upper bound of a step belongs to it: 96 still takes the 18-pixel sheet, 97 already the
    // 22-pixel one. The large choice is a bigger sheet until 193, where both sizes end on the
    // 45-pixel sheet.
    const Case cases[] = {{96, {4101, 18, 4301, 27}},  {97, {4201, 22, 4301, 27}},
                          {120, {4201, 22, 4301, 27}}, {144, {4301, 27, 4401, 36}},
                          {192, {4401, 36, 4501, 45}}, {193, {4501, 45, 4501, 45}}};
    for (const Case &c : cases) {
        const TEmojiSheetChoice got = ChooseEmojiSheets(c.ppi);
        EXPECT_EQ(got.SmallId, c.choice.SmallId) << c.ppi;
        EXPECT_EQ(got.SmallCell, c.choice.SmallCell) << c.ppi;
        EXPECT_EQ(got.LargeId, c.choice.LargeId) << c.ppi;
        EXPECT_EQ(got.LargeCell, c.choice.LargeCell) << c.ppi;
    }
}

TEST_F(EmojiManTest, LexerTokensWithTheCatalogue)
{
    struct Case {
        QString text;
        std::vector<QString> emoji; // the emoji tokens' texts
        bool emojiOnly;
    };
    // Token texts leave out a selector that the match did not consume: the two hearts give two
    // equal tokens, and the selector between them does not spoil "emoji only". A trailing space
    // does. A tone joins the thumbs-up as one token but stands alone after the grinning face.
    const Case cases[] = {
        {U(U"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466"),
         {U(U"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466")},
         true},
        {U(U"\u2764\uFE0F\u2764"), {U(U"\u2764"), U(U"\u2764")}, true},
        {U(U"\U0001F44D\U0001F3FD\U0001F600\U0001F3FB"),
         {U(U"\U0001F44D\U0001F3FD"), U(U"\U0001F600"), U(U"\U0001F3FB")},
         true},
        {U(U"\U0001F642 "), {U(U"\U0001F642")}, false},
        {U(U"ok\U0001F642"), {U(U"\U0001F642")}, false},
        {U(U"\u00A9 2024"), {U(U"\u00A9")}, false},
    };
    for (const Case &c : cases) {
        TVeltoLexer lexer(man.get());
        lexer.SetText(c.text);
        lexer.EmojiEnabled = true;
        // Asked before the first Next, and the loop below still gets every token from the start,
        // so the question does not use up the text.
        EXPECT_EQ(lexer.IsEmojiOnly(), c.emojiOnly) << c.text.toStdString();
        std::vector<QString> emoji;
        for (lexer.Next(); lexer.Kind != tkEnd; lexer.Next())
            if (lexer.Kind == tkEmoji)
                emoji.push_back(lexer.TokenText());
        EXPECT_EQ(emoji, c.emoji) << c.text.toStdString();
    }
}

// Sheets of a few cells in a resource pack, decoded by the real decoder.
class EmojiDrawTest : public ::testing::Test
{
protected:
    static constexpr int kCell = 18;

    void SetUp() override
    {
        // A failed ASSERT in SetUp skips the test body, so no test runs without a decoder.
        ASSERT_TRUE(decoder.LoadDecoder());
        // Three cells across, one row: red, green, half-transparent blue.
        const int w = 3 * kCell, h = kCell;
        std::vector<uint8_t> bgra(size_t(w * h * 4));
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                uint8_t *p = &bgra[size_t((y * w + x) * 4)];
                const int cell = x / kCell;
                // Bytes are blue, green, red and straight alpha. The neighbours have different
                // colours, so a draw from the wrong cell shows at once.
                p[0] = cell == 2 ? 255 : 0;
                p[1] = cell == 1 ? 255 : 0;
                p[2] = cell == 0 ? 255 : 0;
                p[3] = cell == 2 ? 128 : 255;
            }
        }
        uint8_t *out = nullptr;
        const size_t size = WebPEncodeLosslessBGRA(bgra.data(), w, h, w * 4, &out);
        ResourcePackWriter writer;
        // This is the small sheet's id at 96 pixels per inch. The large one, 4301, is left out, so
        // a request for it ends without a picture.
        writer.addDataBlock(4101, QByteArray(reinterpret_cast<const char *>(out), qsizetype(size)));
        WebPFree(out);
        ASSERT_TRUE(pack.loadFromBytes(writer.toBytes()));
        // The source carries pointers to the pack and the decoder; both must live as long as the
        // catalogue and its worker.
        man = std::make_unique<TEmojiMan>(TEmojiSheetSource{&pack, &decoder, 96});
        target.setFormatAndSize(pf32bit, 40, 40);
    }

    QRgb At(int x, int y) const { return target.image().pixel(x, y); }


    // Wipes the picture between two draws, so that pixels of the first cannot satisfy checks of
    // the second.
    void Clear() { std::fill(target.bits(), target.bits() + target.byteCount(), uint8_t(0)); }

    TWebpDecoder decoder;
    ResourcePack pack;
    // Declared after the decoder and the pack, so it is destroyed before them.
    std::unique_ptr<TEmojiMan> man;
    Bitmap target;
};

// Nothing is decoded with the catalogue: the first draw sets the small sheet's decoding going on a
// worker and draws nothing meanwhile, without waiting; the hand-over on the main thread's events
// brings the sheet, and every visible window is repainted, its child widgets with it.
TEST_F(EmojiDrawTest, TheSmallSheetIsDecodedOnAWorkerFromTheFirstDraw)
{
    QWidget window;
    QWidget child(&window);
    child.resize(40, 40);
    window.resize(40, 40);
    window.show();
    torva::test::PaintCount paints(&child);
    QElapsedTimer clock;
    clock.start();
    // The window's own first paint must be over before counting starts, or it would pass for the
    // repaint that the sheet causes.
    while (paints.Count == 0 && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_GT(paints.Count, 0);

    EXPECT_FALSE(man->IsSmallSheetDecoded());
    {
        // The canvas is closed at the end of the block, before the pixels under it are read.
        Canvas canvas(target);
        man->DrawEmoji(canvas, QRect(2, 3, 30, 30), MakeEmoji(1, 0, 1, 0), 0, false, nullptr, false,
                       255);
    }
    EXPECT_EQ(At(2, 3), 0u);
    // Reset before SheetArrived and not after, because the repaint may already happen among the
    // events processed there.
    paints.Count = 0;
    ASSERT_TRUE(SheetArrived(*man, 0));
    clock.restart();
    while (paints.Count == 0 && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_GT(paints.Count, 0);
    {
        Canvas canvas(target);
        man->DrawEmoji(canvas, QRect(2, 3, 30, 30), MakeEmoji(1, 0, 1, 0), 0, false, nullptr, false,
                       255);
    }
    EXPECT_EQ(At(2, 3), qRgba(0, 255, 0, 255));
    // A catalogue whose draws all found their sheet repaints nothing when the sheet comes.
    const TEmojiMan quiet(TEmojiSheetSource{&pack, &decoder, 96});
    paints.Count = 0;
    // Here the sheet is asked for through GetSheet and not by a draw, so no window is owed a
    // repaint.
    ASSERT_TRUE(SheetArrived(quiet, 0));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(paints.Count, 0);
}

TEST_F(EmojiDrawTest, DrawsTheCellOfTheEmoji)
{
    ASSERT_TRUE(SheetArrived(*man, 0));
    ASSERT_EQ(man->GetSheet(0).width(), 3 * kCell);
    EXPECT_TRUE(man->GetSheet(1).empty()); // no large sheet in the pack
    {
        Canvas canvas(target);
        man->DrawEmoji(canvas, QRect(2, 3, 30, 30), MakeEmoji(1, 0, 1, 0), 0, false, nullptr, false,
                       255);
    }
    // Without centring or a size the cell keeps its 18 pixels and sits at the rectangle's corner.
    // It covers x 2 to 19 and y 3 to 20, so x = 20 and x = 1 stay clear.
    EXPECT_EQ(At(2, 3), qRgba(0, 255, 0, 255));
    EXPECT_EQ(At(2 + kCell - 1, 3 + kCell - 1), qRgba(0, 255, 0, 255));
    EXPECT_EQ(qAlpha(At(2 + kCell, 3)), 0);
    EXPECT_EQ(qAlpha(At(1, 3)), 0);

    // Centred in the rectangle, scaled to the given size.
    Clear();
    {
        Canvas canvas(target);
        const QSize size(36, 36);
        man->DrawEmoji(canvas, QRect(0, 0, 40, 40), MakeEmoji(0, 0, 1, 0), 0, true, &size, false,
                       255);
    }
    // A margin of (40 - 36) / 2 = 2 on each side puts the picture on pixels 2 to 37.
    EXPECT_EQ(At(2, 2), qRgba(255, 0, 0, 255));
    EXPECT_EQ(At(37, 37), qRgba(255, 0, 0, 255));
    EXPECT_EQ(qAlpha(At(1, 1)), 0);
}

TEST_F(EmojiDrawTest, NothingOutsideTheSheetAndNothingForAnEmptyPlace)
{
    // Both waits matter: before the hand-over a draw leaves the target blank anyway, and the
    // checks would prove nothing.
    ASSERT_TRUE(SheetArrived(*man, 0));
    ASSERT_TRUE(LargeSheetArrived(*man));
    {
        Canvas canvas(target);
        // Column 3 and row 1 lie beyond this sheet; the large sheet is missing, which is known
        // once its worker is done.
        man->DrawEmoji(canvas, QRect(0, 0, 40, 40), MakeEmoji(3, 0, 1, 0), 0, false, nullptr, false,
                       255);
        man->DrawEmoji(canvas, QRect(0, 0, 40, 40), MakeEmoji(0, 1, 1, 0), 0, false, nullptr, false,
                       255);
        // The small sheet is held, yet it does not stand in here: it does so while the large one
        // is on its way, not once that is known to be missing.
        man->DrawEmoji(canvas, QRect(0, 0, 40, 40), MakeEmoji(0, 0, 1, 0), 1, false, nullptr, false,
                       255);
        // An empty place draws nothing, not even the selection.
        man->DrawEmoji(canvas, QRect(0, 0, 40, 40), MakeEmoji(0, 0, 1, kEmojiEmptyPlace), 0, false,
                       nullptr, true, 255);
    }
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(At(x, y), 0u) << x << "," << y;
}

TEST_F(EmojiDrawTest, SelectedFillsTheHighlightAndDrawsTheEmojiTranslucent)
{
    ASSERT_TRUE(SheetArrived(*man, 0));
    {
        Canvas canvas(target);
        man->DrawEmoji(canvas, QRect(0, 0, 30, 30), MakeEmoji(1, 0, 1, 0), 0, false, nullptr, true,
                       255);
    }
    const QColor highlight = ToQColor(clHighlight);
    // The rectangle reaches to 29 but the emoji only to 17, so this point shows the bare highlight
    // and (5, 5) shows both layers.
    const QRgb outside = At(25, 25);
    EXPECT_EQ(qRed(outside), highlight.red());
    EXPECT_EQ(qGreen(outside), highlight.green());
    EXPECT_EQ(qBlue(outside), highlight.blue());
    // Green at 200 / 255 over the highlight colour.
    const QRgb inside = At(5, 5);
    // The emoji gives 255 * 200 / 255 = 200 and the background keeps 55 / 255 of its own. A
    // highlight green of 120 would add 25 and make 225. The tolerance of 2 allows for rounding in
    // the blend.
    EXPECT_NEAR(qGreen(inside), 200 + highlight.green() * 55 / 255, 2);
    EXPECT_NEAR(qRed(inside), highlight.red() * 55 / 255, 2);
}

// Until the large sheet's worker hands it over, a large emoji is the small cell scaled to the
// large cell, at the alpha asked for; a catalogue freed while its worker decodes waits for it.
TEST_F(EmojiDrawTest, TheSmallCellStandsInScaledUntilTheLargeSheetIsHandedOver)
{
    // A stand-in is drawn only from a small sheet already held: a draw waits for nothing.
    {
        // A catalogue of its own, since this one must hold no sheet at all. It is destroyed at the
        // end of the block, with whatever decoding the draw began.
        const TEmojiMan early(TEmojiSheetSource{&pack, &decoder, 96});
        Canvas canvas(target);
        early.DrawEmoji(canvas, QRect(2, 3, 30, 30), MakeEmoji(1, 0, 1, 0), 1, false, nullptr,
                        false, 255);
    }
    EXPECT_EQ(At(2, 3), 0u);
    ASSERT_TRUE(SheetArrived(*man, 0));
    ASSERT_FALSE(man->IsLargeSheetDecoded());
    {
        Canvas canvas(target);
        man->DrawEmoji(canvas, QRect(2, 3, 30, 30), MakeEmoji(1, 0, 1, 0), 1, false, nullptr, false,
                       255);
    }
    const int large = man->GetEmojiSize(1, true).width();
    ASSERT_EQ(large, 27);
    // The 18-pixel cell is stretched by 1.5 to 27 and covers x 2 to 28 and y 3 to 29; the first
    // column and row beyond stay clear.
    EXPECT_EQ(At(2, 3), qRgba(0, 255, 0, 255));
    EXPECT_EQ(At(2 + large - 1, 3 + large - 1), qRgba(0, 255, 0, 255));
    EXPECT_EQ(qAlpha(At(2 + large, 3 + large / 2)), 0);
    EXPECT_EQ(qAlpha(At(2 + large / 2, 3 + large)), 0);
    // At the alpha asked for, with nothing of the neighbouring cells at its edges.
    Clear();
    {
        Canvas canvas(target);
        man->DrawEmoji(canvas, QRect(0, 0, 30, 30), MakeEmoji(0, 0, 1, 0), 1, false, nullptr, false,
                       128);
    }
    // The second point is on the right edge, next to the green cell in the sheet. Scaling that
    // read past the cell would leave some green there.
    for (const QPoint pt : {QPoint(0, 0), QPoint(large - 1, large / 2), QPoint(13, 13)}) {
        EXPECT_NEAR(qRed(At(pt.x(), pt.y())), 128, 2) << pt.x() << "," << pt.y();
        EXPECT_EQ(qGreen(At(pt.x(), pt.y())), 0) << pt.x() << "," << pt.y();
    }

    auto freedEarly = std::make_unique<TEmojiMan>(TEmojiSheetSource{&pack, &decoder, 96});
    freedEarly->GetSheet(1);
    // Frees the catalogue right after its worker was started. Nothing is asserted: the test passes
    // if the destructor returns and the worker touches nothing that is gone.
    freedEarly.reset();
}

} // namespace

namespace
{

// The sheets the build drew into ui.dll: every sheet has the full grid, every cell of the table
// holds a picture and the cells after the table stay clear.
TEST(EmojiSheets, BuiltSheetsHoldEveryCell)
{
    ResourcePack pack;
    const QString path = GetExeDir() + "/UI/ui.dll";
    ASSERT_TRUE(pack.load(path)) << "the build makes " << path.toStdString();
    TWebpDecoder decoder;
    ASSERT_TRUE(decoder.LoadDecoder());
    // The five sheet ids with their cell edges, the same pairs that the choice by resolution hands
    // out.
    for (const auto &[id, edge] :
         {std::pair{4101, 18}, {4201, 22}, {4301, 27}, {4401, 36}, {4501, 45}}) {
        Bitmap sheet(0, 0, pf32bit);
        ASSERT_TRUE(decoder.Decode(sheet, pack.dataBlock(uint32_t(id)))) << id;
        EXPECT_EQ(sheet.width(), kEmojiSheetColumns * edge) << id;
        EXPECT_EQ(sheet.height(), kEmojiSheetRows * edge) << id;
    }

    // Keys may share a cell, so a set is used to count every occupied cell once.
    std::set<int32_t> cells;
    for (const TEmojiTableEntry &e : BuiltInEmojiTable())
        cells.insert(EmojiCellIndex(e.Emoji));
    const TEmojiMan man(TEmojiSheetSource{&pack, &decoder, 96});
    ASSERT_TRUE(SheetArrived(man, 0));
    const Bitmap &sheet = man.GetSheet(0);
    const int32_t edge = man.GetEmojiSize(0, true).width();
    ASSERT_EQ(sheet.width(), kEmojiSheetColumns * edge);
    for (int32_t cell = 0; cell < kEmojiSheetColumns * kEmojiSheetRows; ++cell) {
        int32_t opaque = 0;
        // Cells are numbered row by row. With an edge of 18, cell kEmojiSheetColumns + 2 is column
        // 2 of row 1 and starts at (36, 18).
        const int32_t x0 = cell % kEmojiSheetColumns * edge;
        const int32_t y0 = cell / kEmojiSheetColumns * edge;
        for (int32_t y = y0; y < y0 + edge; ++y)
            for (int32_t x = x0; x < x0 + edge; ++x)
                opaque += sheet.scanLine(y)[x * 4 + 3] > 128;
        // Small signs such as a little square cover only a few pixels of a cell.
        if (cells.count(cell)) {
            EXPECT_GE(opaque, 4) << "cell " << cell;
        } else {
            // A picture in a cell that no key names means that the sheet and the table have
            // drifted apart.
            EXPECT_EQ(opaque, 0) << "cell " << cell;
        }
    }
}

// The large sheet handed over by its worker is the sheet's decoding. Above 192 pixels per inch
// both sizes are one sheet, decoded once: asking for either brings both.
TEST(EmojiSheets, TheLargeSheetHandedOverIsItsDecodingAndOneSheetServesBothAbove192)
{
    ResourcePack pack;
    ASSERT_TRUE(pack.load(GetExeDir() + "/UI/ui.dll"));
    TWebpDecoder decoder;
    ASSERT_TRUE(decoder.LoadDecoder());
    Bitmap expected(0, 0, pf32bit);
    // 4301 is the large sheet at 96 pixels per inch, decoded here directly as the reference for
    // the worker's result.
    ASSERT_TRUE(decoder.Decode(expected, pack.dataBlock(4301)));

    const TEmojiMan man(TEmojiSheetSource{&pack, &decoder, 96});
    // The first request returns at once with nothing and starts the worker.
    EXPECT_TRUE(man.GetSheet(1).empty());
    ASSERT_TRUE(LargeSheetArrived(man));
    const Bitmap &sheet = man.GetSheet(1);
    ASSERT_EQ(sheet.width(), expected.width());
    ASSERT_EQ(sheet.height(), expected.height());
    // The sizes are asserted first because memcmp reads the same number of bytes from both
    // pictures.
    ASSERT_EQ(sheet.byteCount(), expected.byteCount());
    EXPECT_EQ(std::memcmp(sheet.bits(), expected.bits(), sheet.byteCount()), 0);

    // At 240 both sizes choose sheet 4501 with cells of 45.
    const TEmojiMan dense(TEmojiSheetSource{&pack, &decoder, 240});
    EXPECT_FALSE(dense.IsLargeSheetDecoded());
    ASSERT_TRUE(SheetArrived(dense, 1));
    EXPECT_TRUE(dense.IsSmallSheetDecoded());
    // The addresses are compared, not the pixels: one bitmap serves both sizes, with no second
    // copy held.
    EXPECT_EQ(&dense.GetSheet(1), &dense.GetSheet(0));
    EXPECT_EQ(dense.GetSheet(1).width(), kEmojiSheetColumns * 45);
}

} // namespace
