/*
 * Maps emoji texts to cells of picture sheets and back, finds emojis at the start of UTF-16 text,
 * draws them and remembers a preferred skin tone for each. The constructor fills the lookup
 * tables; a sheet is decoded when something first asks for it, on a thread of its own. The worker
 * leaves the bitmap under FArrivedLock and posts a call that moves it into place, sets the decoded
 * flag and repaints what was drawn without it. Tones are loaded from the options, applied when a
 * group is listed, and written back when NextSkinTone is told to store.
 */
#include "render/emoji_man.h"

#include "foundation/lang_strings.h"
#include "foundation/velto_stream.h"
#include "foundation/work_record.h"
#include "platform/canvas.h"
#include "platform/dpi_scale.h"
#include "platform/resource_pack.h"
#include "platform/webp_decoder.h"
#include "store/velto_opts.h"

#include <QApplication>
#include <QWidget>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <tuple>

std::unique_ptr<TEmojiMan> EmojiMan;

namespace
{

// Longest first, so that a joined sequence wins over its own first part: U+1F469 U+200D U+1F33E
// takes five units and is tried before the two of U+1F469 alone. Lengths 9 and 10 are not tried,
// so MatchEmoji finds no key of those lengths.
const int32_t kLenOrder[] = {11, 8, 7, 6, 5, 4, 3, 2, 1};

// A variation selector directly after one of these belongs to the key.
bool IsJoinedSign(char16_t u)
{
    return u == 0x2640 || u == 0x2642 || u == 0x2695 || u == 0x2708 || u == 0x2696 || u == 0x2764;
}

QString FromUcs4(const char32_t *s)
{
    return QString::fromUcs4(s);
}

QString ToneModifier(int32_t index)
{
    const char32_t cp = kFirstToneModifier + char32_t(index);
    return QString::fromUcs4(&cp, 1);
}

// The gender and profession suffixes, in the order they are tried.
const char32_t *const kSuffixes[] = {
    U"\u200D\u2640\uFE0F", U"\u200D\u2642\uFE0F", U"\u200D\u2695\uFE0F", U"\u200D\U0001F33E",
    U"\u200D\U0001F373",   U"\u200D\U0001F393",   U"\u200D\U0001F3A4",   U"\u200D\U0001F3EB",
    U"\u200D\U0001F3ED",   U"\u200D\U0001F4BB",   U"\u200D\U0001F4BC",   U"\u200D\U0001F527",
    U"\u200D\U0001F52C",   U"\u200D\U0001F3A8",   U"\u200D\U0001F692",   U"\u200D\u2708\uFE0F",
    U"\u200D\U0001F680",   U"\u200D\u2696\uFE0F",
};

// The picker shows the woman and the man forms of these people side by side: each text is moved
// behind the one before it.
std::vector<QString> ReorderChain()
{
    std::vector<QString> chain;
    for (const char32_t *s :
         {U"\U0001F468", U"\U0001F469", U"\U0001F471\u200D\u2640\uFE0F", U"\U0001F471",
          U"\U0001F474", U"\U0001F475", U"\U0001F472", U"\U0001F473\u200D\u2640\uFE0F",
          U"\U0001F473", U"\U0001F46E\u200D\u2640\uFE0F", U"\U0001F46E",
          U"\U0001F477\u200D\u2640\uFE0F", U"\U0001F477", U"\U0001F482\u200D\u2640\uFE0F",
          U"\U0001F482", U"\U0001F575\u200D\u2640\uFE0F", U"\U0001F575"})
        chain.push_back(FromUcs4(s));
    // Each sign gives two texts, the woman's before the man's: U+1F33E adds U+1F469 U+200D
    // U+1F33E, then U+1F468 U+200D U+1F33E.
    for (const char32_t *x :
         {U"\u2695\uFE0F", U"\U0001F33E", U"\U0001F373", U"\U0001F393", U"\U0001F3A4",
          U"\U0001F3EB", U"\U0001F3ED", U"\U0001F4BB", U"\U0001F4BC", U"\U0001F527", U"\U0001F52C",
          U"\U0001F3A8", U"\U0001F692", U"\u2708\uFE0F", U"\U0001F680", U"\u2696\uFE0F"}) {
        chain.push_back(FromUcs4(U"\U0001F469\u200D") + FromUcs4(x));
        chain.push_back(FromUcs4(U"\U0001F468\u200D") + FromUcs4(x));
    }
    return chain;
}

// Flags are left out, so two values that differ only in them count as the same picture.
bool SameCell(TEmoji a, TEmoji b)
{
    return a.Group == b.Group && a.Row == b.Row && a.Col == b.Col;
}

// Reads a string of the blob only when its length and bytes are all there.
bool ReadCheckedString(TVeltoStream &stream, QString &text)
{
    if (stream.Size() - stream.Position() < 4)
        return false;
    const int64_t start = stream.Position();
    const int32_t len = stream.ReadInt();
    if (len < 0 || len > TVeltoStream::kMaxStringBytes || stream.Size() - stream.Position() < len)
        return false;
    // Back to the start of the length, because ReadString reads it again.
    stream.SetPosition(start);
    text = stream.ReadString();
    return true;
}

} // namespace

void TEmojiList::Sort()
{
    std::stable_sort(Items.begin(), Items.end(), [](TEmoji a, TEmoji b) {
        return std::tie(a.Group, a.Row, a.Col) < std::tie(b.Group, b.Row, b.Col);
    });
}

int32_t TEmojiList::IndexOf(TEmoji emoji) const
{
    for (size_t i = 0; i < Items.size(); ++i)
        if (SameCell(Items[i], emoji))
            return int32_t(i);
    return -1;
}

// The target is the index the item has afterwards, counted once it has been taken out: in A B C D,
// moving 0 to 2 gives B C A D and moving 3 to 1 gives A D B C. An index outside the list changes
// nothing.
void TEmojiList::Move(int32_t from, int32_t to)
{
    const int32_t count = Count();
    if (from < 0 || from >= count || to < 0 || to >= count || from == to)
        return;
    const TEmoji item = Items[size_t(from)];
    Items.erase(Items.begin() + from);
    Items.insert(Items.begin() + to, item);
}

// Each limit is inclusive and the first that fits wins: 110 pixels per inch passes 96 and stops at
// 120, giving sheet 4201 with 22-pixel cells and sheet 4301 with 27-pixel cells. Above 192 both
// sizes name the same sheet, which the catalogue then decodes once.
TEmojiSheetChoice ChooseEmojiSheets(int32_t ppi)
{
    if (ppi <= 96)
        return {4101, 18, 4301, 27};
    if (ppi <= 120)
        return {4201, 22, 4301, 27};
    if (ppi <= 144)
        return {4301, 27, 4401, 36};
    if (ppi <= 192)
        return {4401, 36, 4501, 45};
    return {4501, 45, 4501, 45};
}

// Units behind Len are not compared, so a key may be shortened in place without clearing its tail,
// as TryMatchLength does.
bool TEmojiMan::TKey::operator==(const TKey &other) const
{
    return Len == other.Len && std::memcmp(Units, other.Units, Len * sizeof(char16_t)) == 0;
}

// Covers just the units that the comparison looks at, so equal keys hash alike whatever lies
// behind Len. The last step folds high bits into the low ones.
size_t TEmojiMan::TKeyHash::operator()(const TKey &key) const
{
    uint64_t h = 0xcbf29ce484222325ull ^ key.Len;
    for (uint8_t i = 0; i < key.Len; ++i)
        h = (h ^ key.Units[i]) * 0x100000001b3ull;
    return size_t(h ^ (h >> 29));
}

// Takes the pack and the decoder as they are at this moment: both have to exist before the
// catalogue is created, or its sheets stay empty.
TEmojiMan::TEmojiMan()
    : TEmojiMan(
          TEmojiSheetSource{VeltoWork.ResModule.get(), WebpDecoder.get(), ScreenPixelsPerInch()})
{
}

TEmojiMan::TEmojiMan(const TEmojiSheetSource &source) : FSource(source)
{
    const TEmojiSheetChoice choice = ChooseEmojiSheets(source.PixelsPerInch);
    FSmallCell = choice.SmallCell;
    FLargeCell = choice.LargeCell;
    FSameSheets = choice.SmallId == choice.LargeId;
    FillTable();
}

void TEmojiMan::FillTable()
{
    const std::vector<TEmojiTableEntry> &table = BuiltInEmojiTable();
    Entries.reserve(table.size());
    ByKey.reserve(table.size());
    ByValue.reserve(table.size());
    // One entry for every possible first unit, so MatchEmoji can index it with any character
    // unchecked; 0 means that no key starts with that unit.
    MaxLenFrom.assign(0x10000, 0);
    for (const TEmojiTableEntry &entry : table) {
        const int32_t len = int32_t(entry.Key.size());
        // A longer key would not fit the fixed buffer of TKey.
        if (len < 1 || len > kEmojiMaxKeyLength)
            continue;
        TKey key;
        key.Len = uint8_t(len);
        std::memcpy(key.Units, entry.Key.utf16(), size_t(len) * sizeof(char16_t));
        const uint32_t index = uint32_t(Entries.size());
        // For a repeated key the first entry stands. The repeat is left before Entries grows, so
        // the index taken above stays right for the next entry.
        if (!ByKey.emplace(key, entry.Emoji.Packed()).second)
            continue;
        Entries.push_back(entry);
        ByValue.emplace(entry.Emoji.Packed(), index);
        MaxLenFrom[key.Units[0]] = std::max(MaxLenFrom[key.Units[0]], uint8_t(len));
    }
}

namespace
{

QByteArray SheetData(const TEmojiSheetSource &source, bool large)
{
    const TEmojiSheetChoice choice = ChooseEmojiSheets(source.PixelsPerInch);
    return source.Pack ? source.Pack->dataBlock(large ? choice.LargeId : choice.SmallId)
                       : QByteArray();
}

void DecodeSheet(const TWebpDecoder *decoder, Bitmap &sheet, const QByteArray &data)
{
    // Emptied first, so that without a decoder or data the sheet is an empty bitmap, for which the
    // drawing methods draw nothing.
    sheet.setFormatAndSize(pf32bit, 0, 0);
    if (decoder && !data.isEmpty())
        decoder->Decode(sheet, data);
}

} // namespace

bool TEmojiMan::IsLargeSheetDecoded() const
{
    return FSameSheets ? FSmallDecoded : FLargeDecoded;
}

// Never waits: the sheet returned may still be empty while its decoding runs. Callers look at the
// decoded flag after this call, not before, since decoding on the calling thread may just have set
// it. Any value but 1 means the small sheet.
const Bitmap &TEmojiMan::GetSheet(uint8_t large) const
{
    if (large != 1 || FSameSheets) {
        StartSmallSheet();
        return FSmallSheet;
    }
    StartLargeSheet();
    return FLargeSheet;
}

// Reading a sheet's block of the pack may complete the pack's checksum, which is worth keeping off
// the caller's thread as well. The pack and the decoder outlive the catalogue, whose end waits for
// the worker.
bool TEmojiMan::DecodeApart(bool large, Bitmap &arrived, void (TEmojiMan::*take)() const,
                            std::future<void> &pending) const
{
    // Starting the thread throws system_error when the system has none to give; false then tells
    // the caller to decode the sheet itself.
    try {
        pending = std::async(std::launch::async, [this, large, &arrived, take] {
            Bitmap sheet;
            DecodeSheet(FSource.Decoder, sheet, SheetData(FSource, large));
            {
                // Held for the move alone, not for the decoding, so the taking side is not kept
                // waiting. The bitmap must be in place before the call below is posted.
                const std::lock_guard lock(FArrivedLock);
                arrived = std::move(sheet);
            }
            // Queued, so the take method runs from the event loop of the receiver's thread; the
            // fields that drawing reads are therefore not changed from the worker.
            QMetaObject::invokeMethod(
                &FReceiver, [this, take] { (this->*take)(); }, Qt::QueuedConnection);
        });
        return true;
    } catch (const std::system_error &) {
        return false;
    }
}

void TEmojiMan::StartSmallSheet() const
{
    // The future stays valid after the work is done, so one start is enough: further calls return
    // here while the sheet is on its way.
    if (FSmallDecoded || FSmallPending.valid())
        return;
    // Without a pack there is nothing to wait for.
    if (!FSource.Pack || !FSource.Decoder ||
        !DecodeApart(false, FSmallArrived, &TEmojiMan::TakeSmallSheet, FSmallPending)) {
        // No thread to spare: decoded here.
        FSmallDecoded = true;
        DecodeSheet(FSource.Decoder, FSmallSheet, SheetData(FSource, false));
    }
}

void TEmojiMan::StartLargeSheet() const
{
    if (FLargeDecoded || FLargePending.valid())
        return;
    // Reached only when the two sizes use different sheets, because GetSheet sends the shared case
    // to the small one.
    if (!DecodeApart(true, FLargeArrived, &TEmojiMan::TakeLargeSheet, FLargePending)) {
        FLargeDecoded = true;
        DecodeSheet(FSource.Decoder, FLargeSheet, SheetData(FSource, true));
    }
}

void TEmojiMan::TakeSmallSheet() const
{
    {
        const std::lock_guard lock(FArrivedLock);
        FSmallSheet = std::move(FSmallArrived);
    }
    FSmallDecoded = true;
    // Whatever drew without it may lie in any window, in any of its widgets. A window's update
    // does not reach the widgets that paint all of their area themselves (the lists and the
    // message view): Qt keeps what they drew, so each of them is asked by itself.
    if (std::exchange(FSmallMissed, false)) {
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (!window->isVisible())
                continue;
            window->update();
            for (QWidget *widget : window->findChildren<QWidget *>())
                if (widget->isVisible())
                    widget->update();
        }
    }
    // With a shared sheet no large decoding is ever started, so the widgets waiting for the large
    // one are served from here.
    if (FSameSheets)
        TakeLargeSheet();
}

void TEmojiMan::TakeLargeSheet() const
{
    // In the shared case nothing has arrived for the large sheet, and GetSheet returns the small
    // one instead.
    if (!FSameSheets) {
        const std::lock_guard lock(FArrivedLock);
        FLargeSheet = std::move(FLargeArrived);
    }
    FLargeDecoded = true;
    for (const QPointer<QWidget> &widget : FWaitingForLarge)
        if (widget)
            widget->update();
    FWaitingForLarge.clear();
}

// Asks for one repaint of the widget when the large sheet arrives. It starts no decoding itself;
// GetSheet does that.
void TEmojiMan::RepaintOnLargeSheet(QWidget *widget) const
{
    if (IsLargeSheetDecoded() || !widget)
        return;
    // Clears out widgets destroyed meanwhile and an earlier request of this one, so that a widget
    // painting many times before the sheet arrives is listed once.
    std::erase_if(FWaitingForLarge,
                  [widget](const QPointer<QWidget> &w) { return !w || w == widget; });
    FWaitingForLarge.emplace_back(widget);
}

// Looks up exactly len units, which must be readable and fit a key. U+263A U+FE0F loses its
// selector and is looked up as U+263A, while U+2764 U+FE0F keeps it, because U+2764 is a joined
// sign. Texts over 8 units are looked up unchanged.
bool TEmojiMan::TryMatchLength(const char16_t *text, int32_t len, TEmoji &emoji) const
{
    TKey key;
    key.Len = uint8_t(len);
    std::memcpy(key.Units, text, size_t(len) * sizeof(char16_t));
    // At most one selector is dropped, the rightmost one that is not part of a joined sign.
    if (len >= 2 && len <= 8) {
        for (int32_t i = len - 1; i >= 1; --i) {
            const char16_t u = key.Units[i];
            if ((u == 0xFE0F || u == 0xFE0E) && !IsJoinedSign(key.Units[i - 1])) {
                // Closes the gap by moving the units behind the selector one place left; when the
                // selector is the last unit, nothing is moved and only the length drops.
                std::memmove(key.Units + i, key.Units + i + 1, size_t(len - 1 - i) * 2);
                --key.Len;
                break;
            }
        }
    }
    const auto it = ByKey.find(key);
    if (it == ByKey.end())
        return false;
    emoji = TEmoji::Unpack(it->second);
    return true;
}

// The text must end in a zero or have enough units for the longest key. Length and emoji are
// written only on success.
bool TEmojiMan::MatchEmoji(const char16_t *text, int32_t &len, TEmoji &emoji) const
{
    if (!text || MaxLenFrom[text[0]] == 0)
        return false;
    // A dropped selector makes the text one unit longer than the key.
    const int32_t longest = std::min<int32_t>(MaxLenFrom[text[0]] + 1, kEmojiMaxKeyLength);
    int32_t available = 0;
    // Stops at the terminator, so the lengths tried below never reach past the end of the text.
    while (available < longest && text[available] != 0)
        ++available;
    for (int32_t l : kLenOrder) {
        if (l > available)
            continue;
        if (TryMatchLength(text, l, emoji)) {
            // The length in the text, not in the key: a dropped selector is counted, so a caller
            // that skips this many units leaves no stray selector behind.
            len = l;
            return true;
        }
    }
    return false;
}

// An exact lookup of the whole text: unlike MatchEmoji it drops no selector.
bool TEmojiMan::FindByText(const QString &text, TEmoji &emoji) const
{
    if (text.isEmpty() || text.size() > kEmojiMaxKeyLength)
        return false;
    TKey key;
    key.Len = uint8_t(text.size());
    std::memcpy(key.Units, text.utf16(), size_t(key.Len) * sizeof(char16_t));
    const auto it = ByKey.find(key);
    if (it == ByKey.end())
        return false;
    emoji = TEmoji::Unpack(it->second);
    return true;
}

bool TEmojiMan::GetTextByEmoji(TEmoji emoji, QString &text) const
{
    const auto it = ByValue.find(emoji.Packed());
    if (it == ByValue.end())
        return false;
    text = Entries[it->second].Key;
    return true;
}

QString TEmojiMan::GetEmojiText(TEmoji emoji) const
{
    QString text;
    if (!GetTextByEmoji(emoji, text))
        return QString();
    // A single unit may otherwise be shown as a plain text sign, so U+263A is given out as U+263A
    // U+FE0F. TryMatchLength removes the selector again when such a text is read back.
    if (text.size() == 1)
        text += QChar(0xFE0F);
    return text;
}

QSize TEmojiMan::GetEmojiSize(uint8_t large, bool exact) const
{
    // The inexact size is one pixel larger each way, so an 18-pixel cell gives 19 by 19.
    const int32_t edge = (large == 1 ? FLargeCell : FSmallCell) + (exact ? 0 : 1);
    return QSize(edge, edge);
}

void TEmojiMan::DrawEmoji(Canvas &canvas, const QRect &rect, TEmoji emoji, uint8_t large,
                          bool centre, const QSize *size, bool selected, uint8_t alpha) const
{
    if (emoji.Flags & kEmojiEmptyPlace)
        return;
    if (selected) {
        canvas.fillRect(rect, clHighlight);
        // Lets the highlight show through a picture that would be opaque; a lower alpha from the
        // caller is kept.
        if (alpha == 255)
            alpha = 200;
    }
    const QSize cell = GetEmojiSize(large, true);
    QRect target(rect.topLeft(), size ? *size : cell);
    if (centre)
        target.moveCenter(rect.center());
    const Bitmap &sheet = GetSheet(large);
    if (large == 1 && !IsLargeSheetDecoded()) {
        DrawStandIn(canvas, target, emoji, alpha);
        return;
    }
    if (large != 1 && !FSmallDecoded) {
        // TakeSmallSheet repaints the visible windows when it finds this set.
        FSmallMissed = true;
        return;
    }
    // Cells lie edge to edge: column 3, row 2 of the 18-pixel sheet starts at 54, 36.
    const QRect source(emoji.Col * cell.width(), emoji.Row * cell.height(), cell.width(),
                       cell.height());
    // A value from outside (a stored list) may name a cell the sheet does not have.
    if (sheet.empty() || !QRect(0, 0, sheet.width(), sheet.height()).contains(source))
        return;
    AlphaBlendRect(canvas, target, sheet, source, alpha, kBlendPixelAlpha);
}

// Draws the small sheet's cell stretched to the target while the large sheet is on its way. It
// does not arrange the later repaint with the large one: a widget gets that by calling
// RepaintOnLargeSheet.
void TEmojiMan::DrawStandIn(Canvas &canvas, const QRect &target, TEmoji emoji, uint8_t alpha) const
{
    // The small sheet may still be decoding: nothing is drawn rather than waited for, and
    // whichever sheet arrives first repaints.
    const Bitmap &sheet = GetSheet(0);
    if (!FSmallDecoded) {
        FSmallMissed = true;
        return;
    }
    const QRect source(emoji.Col * FSmallCell, emoji.Row * FSmallCell, FSmallCell, FSmallCell);
    if (!canvas.isValid() || sheet.empty() ||
        !QRect(0, 0, sheet.width(), sheet.height()).contains(source))
        return;
    // The cell alone, so that smoothing takes nothing of its neighbours.
    const QImage cell = sheet.image().copy(source);
    QPainter &painter = canvas.painter();
    // Saved and restored, so that the opacity and the smoothing do not carry over to what the
    // canvas draws next.
    painter.save();
    painter.setOpacity(alpha / 255.0);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(QRectF(target), cell);
    painter.restore();
}

QString TEmojiMan::GetGroupCaption(uint8_t group)
{
    // Indexed by group, and not in number order: group 4 has string 219 and group 7 has 218. A
    // group past the end gets an empty caption.
    static const uint16_t kCaptions[] = {214, 215, 216, 217, 219, 220, 221, 218, 333};
    return group < std::size(kCaptions) ? LangText(kCaptions[group]) : QString();
}

// Cuts the text down to its base and gives back the two parts removed. A base, a tone and U+200D
// U+1F33E come apart into those three, so base + tone + suffix builds the text again. A part that
// is absent comes back empty.
void TEmojiMan::SplitToneAndSuffix(QString &text, QString &tone, QString &suffix)
{
    tone.clear();
    suffix.clear();
    for (int32_t i = 0; i < kToneModifierCount; ++i) {
        const QString modifier = ToneModifier(i);
        const qsizetype at = text.indexOf(modifier);
        if (at < 0)
            continue;
        // A text that starts with the modifier is the modifier's own emoji and keeps it; the
        // search ends there in both cases, so at most one tone is removed.
        if (at > 0) {
            tone = modifier;
            text.remove(at, modifier.size());
        }
        break;
    }
    for (const char32_t *s : kSuffixes) {
        const QString candidate = FromUcs4(s);
        const qsizetype at = text.indexOf(candidate, 1);
        if (at > 0) {
            suffix = candidate;
            text.remove(at, candidate.size());
            return;
        }
    }
}

QString TEmojiMan::PreferredTone(const QString &key) const
{
    for (const auto &[k, tone] : FSkinTones)
        if (k == key)
            return tone;
    return QString();
}

void TEmojiMan::SetPreferredTone(const QString &key, const QString &tone)
{
    auto it = std::find_if(FSkinTones.begin(), FSkinTones.end(),
                           [&key](const auto &pair) { return pair.first == key; });
    // An empty tone means no preference and removes the entry, so the list holds no empty tones.
    if (tone.isEmpty()) {
        if (it != FSkinTones.end())
            FSkinTones.erase(it);
    } else if (it != FSkinTones.end()) {
        it->second = tone;
    } else {
        FSkinTones.emplace_back(key, tone);
    }
}

// Expects the untoned text as the key. The tone goes between base and suffix, and where the
// catalogue has no such form the emoji passed in is returned.
TEmoji TEmojiMan::GetPreferredTone(const QString &text, TEmoji emoji) const
{
    const QString tone = PreferredTone(text);
    if (tone.isEmpty())
        return emoji;
    QString rest = text;
    QString oldTone, suffix;
    SplitToneAndSuffix(rest, oldTone, suffix);
    TEmoji toned;
    return FindByText(rest + tone + suffix, toned) ? toned : emoji;
}

// Steps through a cycle: the untoned form goes to tone 0, each tone to the next, and the last one
// back to the untoned form. Where the next form is not in the catalogue, the emoji stays as it is.
TEmoji TEmojiMan::NextSkinTone(TEmoji emoji, bool store)
{
    TEmoji result = emoji;
    QString rest;
    if (!GetTextByEmoji(emoji, rest))
        return result;
    QString tone, suffix;
    SplitToneAndSuffix(rest, tone, suffix);
    QString newTone;
    if (emoji.Flags & kEmojiTonedBase) {
        TEmoji next;
        if (FindByText(rest + ToneModifier(0) + suffix, next)) {
            newTone = ToneModifier(0);
            result = next;
        }
    } else if (emoji.Flags & kEmojiToneVariant) {
        int32_t current = -1;
        for (int32_t i = 0; i < kToneModifierCount; ++i)
            if (tone == ToneModifier(i))
                current = i;
        TEmoji next;
        if (current == kToneModifierCount - 1) {
            if (FindByText(rest + suffix, next))
                result = next;
        } else if (current >= 0 && FindByText(rest + ToneModifier(current + 1) + suffix, next)) {
            newTone = ToneModifier(current + 1);
            result = next;
        }
    }
    if (store) {
        // Kept under the untoned text, the key by which GetGroupEmojis asks for it. Back at the
        // untoned form newTone is empty, which removes the preference.
        SetPreferredTone(rest + suffix, newTone);
        SaveSkinTones();
    }
    return result;
}

// Finds the toned form that stands in the list in place of the untoned emoji of this text, by
// taking the tone out of each variant's text and comparing the rest.
int32_t TEmojiMan::FindTonedIndex(const QString &text, const TEmojiList &list) const
{
    for (int32_t i = 0; i < list.Count(); ++i) {
        const TEmoji e = list[i];
        QString rest;
        if (!(e.Flags & kEmojiToneVariant) || !GetTextByEmoji(e, rest))
            continue;
        QString tone, suffix;
        SplitToneAndSuffix(rest, tone, suffix);
        if (rest + suffix == text)
            return i;
    }
    return -1;
}

void TEmojiMan::MoveAfter(const QString &itemText, const QString &anchorText,
                          TEmojiList &list) const
{
    TEmoji item, anchor;
    if (!FindByText(itemText, item) || !FindByText(anchorText, anchor))
        return;
    auto indexOf = [&](const QString &text, TEmoji e) {
        int32_t index = list.IndexOf(e);
        if (index < 0 && (e.Flags & kEmojiTonedBase))
            index = FindTonedIndex(text, list);
        return index;
    };
    // With the item at 5 and the anchor at 2 the target is 3. With the item at 1 and the anchor at
    // 4, taking the item out shifts the anchor to 3, so the target is 4.
    const int32_t i = indexOf(itemText, item);
    const int32_t j = indexOf(anchorText, anchor);
    if (i < 0 || j < 0 || i == j)
        return;
    // Whichever side the item stands on, it ends directly behind its anchor.
    list.Move(i, i > j ? j + 1 : j);
}

void TEmojiMan::ReorderGroup(uint8_t group, TEmojiList &list) const
{
    if (group != 1)
        return;
    static const std::vector<QString> chain = ReorderChain();
    // Runs from the front, so each anchor already stands in its final place when the next text is
    // put behind it. A text that the list lacks is skipped.
    for (size_t i = 1; i < chain.size(); ++i)
        MoveAfter(chain[i], chain[i - 1], list);
}

// Adds to the list without clearing it, then sorts all of it. Without tones every entry of the
// group is listed, variants included; with them each toned base appears once, in its preferred
// tone, and the variants are left out.
void TEmojiMan::GetGroupEmojis(uint8_t group, TEmojiList *list, bool useTones) const
{
    if (!list)
        return;
    for (const auto &[key, e] : Entries) {
        if (e.Group != group)
            continue;
        if (!useTones)
            list->Add(e);
        else if (e.Flags & kEmojiTonedBase)
            list->Add(GetPreferredTone(key, e));
        else if (!(e.Flags & kEmojiToneVariant))
            list->Add(e);
    }
    list->Sort();
    ReorderGroup(group, *list);
}

void TEmojiMan::LoadSkinTones()
{
    const QByteArray blob = VeltoOpts ? VeltoOpts->Opts.ColorsEmojis.Value : QByteArray();
    if (blob.size() < 2)
        return;
    TVeltoStream stream(blob);
    const uint16_t count = stream.ReadWord();
    for (uint16_t i = 0; i < count; ++i) {
        QString key, tone;
        // A cut or damaged string ends the reading, because the start of the next pair is then
        // unknown; pairs accepted before it stay.
        if (!ReadCheckedString(stream, key) || !ReadCheckedString(stream, tone))
            break;
        // Only a tone that the catalogue can show for a toned emoji is kept.
        TEmoji base, toned;
        // Skipping is possible here because both strings have been read, which leaves the stream
        // at the next pair.
        if (!FindByText(key, base) || !(base.Flags & kEmojiTonedBase))
            continue;
        bool known = false;
        for (int32_t t = 0; t < kToneModifierCount; ++t)
            known = known || tone == ToneModifier(t);
        QString rest = key, oldTone, suffix;
        SplitToneAndSuffix(rest, oldTone, suffix);
        if (known && FindByText(rest + tone + suffix, toned))
            SetPreferredTone(key, tone);
    }
}

// Writes a 16-bit count, then key and tone for each entry, the layout LoadSkinTones reads. With no
// preferences the stored value is empty rather than a count of zero.
void TEmojiMan::SaveSkinTones() const
{
    QByteArray blob;
    if (!FSkinTones.empty()) {
        TVeltoStream stream;
        stream.WriteWord(uint16_t(FSkinTones.size()));
        for (const auto &[key, tone] : FSkinTones) {
            stream.WriteString(key);
            stream.WriteString(tone);
        }
        blob = stream.Bytes();
    }
    if (VeltoOpts)
        VeltoOpts->SetColorsEmojis(blob);
}

void CreateEmojiMan()
{
    EmojiMan = std::make_unique<TEmojiMan>();
    SetDefaultEmojiMatcher(EmojiMan.get());
}

void FreeEmojiMan()
{
    // The matcher is withdrawn first, so that nothing is left pointing at the catalogue once it is
    // destroyed.
    SetDefaultEmojiMatcher(nullptr);
    EmojiMan.reset();
}
