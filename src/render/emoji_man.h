#pragma once

#include "foundation/text_lexer.h"
#include "platform/bitmap.h"
#include "render/emoji_table.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

class Canvas;
class QWidget;
class ResourcePack;
class TWebpDecoder;

// A list of emoji as the picker shows them. Sort and IndexOf go by section, row and column; the
// flags take no part, so a picker's empty place or a changed flag still finds its entry.
class TEmojiList
{
public:
    void Add(TEmoji emoji) { Items.push_back(emoji); }
    void Clear() { Items.clear(); }
    int32_t Count() const { return int32_t(Items.size()); }
    TEmoji operator[](int32_t index) const { return Items[size_t(index)]; }
    void Sort();
    int32_t IndexOf(TEmoji emoji) const;
    // Takes the entry out of From and puts it in at To, counted after the take-out.
    void Move(int32_t from, int32_t to);

    std::vector<TEmoji> Items;
};

// Where the sprite sheets come from.
struct TEmojiSheetSource {
    const ResourcePack *Pack = nullptr;
    const TWebpDecoder *Decoder = nullptr;
    int32_t PixelsPerInch = 96;
};

// Resource ids and cell edges of the small and the large sheet for a screen density.
struct TEmojiSheetChoice {
    uint32_t SmallId;
    int32_t SmallCell;
    uint32_t LargeId;
    int32_t LargeCell;
};
TEmojiSheetChoice ChooseEmojiSheets(int32_t pixelsPerInch);

// The emoji catalogue: finds emoji in text, draws them from the sprite sheets, lists the picker's
// sections and keeps the preferred skin tone of each toned emoji. Main thread only.
class TEmojiMan : public TEmojiMatcher
{
public:
    // Sheets from the work record's resource library through the global WebP decoder, chosen by
    // the screen's density.
    TEmojiMan();
    explicit TEmojiMan(const TEmojiSheetSource &source);
    TEmojiMan(const TEmojiMan &) = delete;
    TEmojiMan &operator=(const TEmojiMan &) = delete;

    bool MatchEmoji(const char16_t *text, int32_t &len, TEmoji &emoji) const override;

    // Large 1 picks the large sheet, any other value the small one. Size, when given, is drawn
    // instead of the cell size (the cell is scaled); Centre centres the picture in Rect.
    // Selected fills Rect with the highlight colour first and draws a fully opaque emoji at 200.
    void DrawEmoji(Canvas &canvas, const QRect &rect, TEmoji emoji, uint8_t large, bool centre,
                   const QSize *size, bool selected, uint8_t alpha) const;
    // The cell edge, one pixel more unless Exact (text is laid out with the larger size).
    QSize GetEmojiSize(uint8_t large, bool exact) const;
    // The text to send for an emoji; a one-unit key gets U+FE0F so that peers show it as emoji.
    QString GetEmojiText(TEmoji emoji) const;
    // Appends the emoji of a picker section in picker order; with UseTones a toned emoji appears
    // once, in its preferred tone.
    void GetGroupEmojis(uint8_t group, TEmojiList *list, bool useTones) const;
    static QString GetGroupCaption(uint8_t group);
    // Base, then each tone from the lightest, then the base again. With Store the tone now shown
    // becomes the preference and the preferences are saved.
    TEmoji NextSkinTone(TEmoji emoji, bool store);

    void LoadSkinTones();
    void SaveSkinTones() const;

    bool FindByText(const QString &text, TEmoji &emoji) const;
    bool GetTextByEmoji(TEmoji emoji, QString &text) const;
    int32_t KeyCount() const { return int32_t(Entries.size()); }
    // Neither sheet is decoded before something draws from it: a start that shows no emoji (the
    // sign-in page, a list without them) never holds the 3 to 9 megabytes. The first call asking
    // for a sheet starts its decoding on a worker thread, and the main thread's event loop takes
    // it over; until then GetSheet gives an empty sheet and DrawEmoji draws no small emoji, and
    // for a large one the small sheet's cell scaled to the large size, so that nothing moves
    // when the sheet arrives. The arrival of the small sheet repaints every visible window once
    // something went without it; the large one's repaints the widgets asked for. Above 192
    // pixels per inch both sizes are one sheet, decoded once.
    const Bitmap &GetSheet(uint8_t large) const;
    bool IsSmallSheetDecoded() const { return FSmallDecoded; }
    bool IsLargeSheetDecoded() const;
    // The widget is repainted when the large sheet arrives, if it still exists then. Nothing to do
    // once the sheet is held.
    void RepaintOnLargeSheet(QWidget *widget) const;
    // The preferred tones, key and modifier, in the order they were first chosen.
    const std::vector<std::pair<QString, QString>> &SkinTones() const { return FSkinTones; }

    // Splits a toned text into the base without tone and suffix, its tone modifier and its
    // gender or profession suffix. Neither is split off at the very start of the text.
    static void SplitToneAndSuffix(QString &text, QString &tone, QString &suffix);

private:
    struct TKey {
        uint8_t Len = 0;
        char16_t Units[11] = {};
        bool operator==(const TKey &other) const;
    };
    struct TKeyHash {
        size_t operator()(const TKey &key) const;
    };

    void FillTable();
    void StartSmallSheet() const;
    void StartLargeSheet() const;
    // The sheet decoded on a worker, left in Arrived and taken over by the receiver; false when
    // no thread can be had.
    bool DecodeApart(bool large, Bitmap &arrived, void (TEmojiMan::*take)() const,
                     std::future<void> &pending) const;
    void TakeSmallSheet() const;
    void TakeLargeSheet() const;
    // The small sheet's cell scaled into Target, while the large sheet is on its way.
    void DrawStandIn(Canvas &canvas, const QRect &target, TEmoji emoji, uint8_t alpha) const;
    bool TryMatchLength(const char16_t *text, int32_t len, TEmoji &emoji) const;
    TEmoji GetPreferredTone(const QString &text, TEmoji emoji) const;
    int32_t FindTonedIndex(const QString &text, const TEmojiList &list) const;
    void MoveAfter(const QString &itemText, const QString &anchorText, TEmojiList &list) const;
    void ReorderGroup(uint8_t group, TEmojiList &list) const;
    QString PreferredTone(const QString &key) const;
    void SetPreferredTone(const QString &key, const QString &tone);

    // The pack and decoder outlive the catalogue.
    TEmojiSheetSource FSource;
    bool FSameSheets = false;
    mutable Bitmap FSmallSheet;
    mutable bool FSmallDecoded = false;
    // A draw went without the small sheet: its arrival repaints the windows.
    mutable bool FSmallMissed = false;
    mutable Bitmap FLargeSheet;
    mutable bool FLargeDecoded = false;
    // The workers leave their sheets here and post their hand-overs to the receiver, which lives
    // on the main thread; pending hand-overs go with the receiver.
    mutable std::mutex FArrivedLock;
    mutable Bitmap FSmallArrived;
    mutable Bitmap FLargeArrived;
    mutable QObject FReceiver;
    mutable std::vector<QPointer<QWidget>> FWaitingForLarge;
    // Their destruction, before the receiver's, waits for a decoding still running, which reads
    // the pack and decoder and hands its sheet over.
    mutable std::future<void> FSmallPending;
    mutable std::future<void> FLargePending;
    int32_t FLargeCell = 0;
    int32_t FSmallCell = 0;
    std::vector<TEmojiTableEntry> Entries;
    std::unordered_map<TKey, uint32_t, TKeyHash> ByKey; // packed value of each key
    std::unordered_map<uint32_t, uint32_t> ByValue;     // index into Entries of each value
    // The longest key starting with each code unit, 0 for none: most characters of a text are
    // rejected by one test, and the rest try only the lengths that can match.
    std::vector<uint8_t> MaxLenFrom;
    std::vector<std::pair<QString, QString>> FSkinTones;
};

// The program's catalogue; null until the controller creates it.
extern std::unique_ptr<TEmojiMan> EmojiMan;
// Creates EmojiMan from the resource library and makes it the catalogue of every lexer;
// FreeEmojiMan undoes both.
void CreateEmojiMan();
void FreeEmojiMan();
