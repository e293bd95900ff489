#pragma once

#include <QString>

#include <cstdint>

// One entry of the emoji catalogue: the cell of its picture in the sprite sheets, the picker
// section that lists it and its flags. Lists, blobs and the composer carry it packed in 32 bits,
// column in the lowest byte.
struct TEmoji {
    uint8_t Col = 0;
    uint8_t Row = 0;
    uint8_t Group = 0; // picker section 1..8; kEmojiUnlisted never shows in the picker
    uint8_t Flags = 0;

    uint32_t Packed() const
    {
        return uint32_t(Col) | uint32_t(Row) << 8 | uint32_t(Group) << 16 | uint32_t(Flags) << 24;
    }
    static TEmoji Unpack(uint32_t v)
    {
        return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    }
    bool operator==(const TEmoji &) const = default;
};

inline constexpr uint8_t kEmojiUnlisted = 255;
// Flag values. An empty place of the picker is never drawn; a toned base has five tone variants.
inline constexpr uint8_t kEmojiEmptyPlace = 1;
inline constexpr uint8_t kEmojiTonedBase = 2;
inline constexpr uint8_t kEmojiToneVariant = 4;

inline TEmoji MakeEmoji(uint8_t col, uint8_t row, uint8_t group, uint8_t flags)
{
    return {col, row, group, flags};
}

// What the lexer asks of the emoji catalogue.
class TEmojiMatcher
{
public:
    virtual ~TEmojiMatcher() = default;
    // The longest emoji starting at Text, never reading past the text's terminating zero. Len
    // counts the code units the emoji takes in the text, a dropped variation selector included.
    virtual bool MatchEmoji(const char16_t *text, int32_t &len, TEmoji &emoji) const = 0;

    static bool IsVariationSelector(const char16_t *p) { return *p == 0xFE0F || *p == 0xFE0E; }
    static bool IsZeroWidthJoiner(const char16_t *p) { return *p == 0x200D; }
};

// The catalogue new lexers use; the program sets it once the catalogue exists.
void SetDefaultEmojiMatcher(const TEmojiMatcher *matcher);
const TEmojiMatcher *DefaultEmojiMatcher();

// The kind of a link found in message text.
enum TUriID : uint8_t {
    uri_None = 0,
    uri_Http,
    uri_Https,
    uri_Ftp,
    uri_File,
    uri_Mailto,
    uri_Email,
    uri_Www,
    uri_Tel,
    uri_Callto,
    uri_Magnet,
    uri_Nfs,
    uri_Telnet,
    uri_Nntp,
    uri_Ldap,
    uri_Ssh,
    uri_Geo,
};

// Token kinds.
enum : uint8_t {
    tkNone = 0,
    tkEnd = 1,
    tkWord = 2,
    tkLineBreak = 3, // CR LF or a lone LF
    tkSpace = 4,     // one white-space character, a lone CR too
    tkOther = 5,     // one punctuation mark or any other character
    tkLink = 6,      // a link or an e-mail address
    tkEmoji = 7,
};

// Cuts a zero-terminated UTF-16 text into tokens, one per Next, reading it in place. Combining
// marks stay in the token of the character they follow. U+0001 and
// U+0002 toggle Bold and Italic and make no token of their own; with EmojiEnabled, variation
// selectors and joiners that start a token are dropped the same way. Each such skipped character
// still counts a token number, so numbers may jump. A surrogate pair is always taken whole.
class TVeltoLexer
{
public:
    explicit TVeltoLexer(const TEmojiMatcher *emoji = DefaultEmojiMatcher());
    TVeltoLexer(const TVeltoLexer &) = delete;
    TVeltoLexer &operator=(const TVeltoLexer &) = delete;

    // The text must stay unchanged and alive while the lexer reads it.
    void SetText(const char16_t *text);
    // Keeps a shared copy of the text, so a temporary may be passed.
    void SetText(const QString &text);
    void Reset();
    void Next();

    const char16_t *TokenPtr() const { return Text + TokenStart; }
    int32_t TokenLen() const { return Pos - TokenStart; }
    QString TokenText() const
    {
        return QString(reinterpret_cast<const QChar *>(TokenPtr()), TokenLen());
    }
    bool AtEnd() const { return Text[Pos] == 0; }
    // Scans the whole text: at least one emoji token and no token of kinds 2 to 6. Leaves the
    // lexer at the start of the text.
    bool IsEmojiOnly();

    bool Bold = false;
    TEmoji Emoji;
    bool EmojiEnabled = false;
    bool Italic = false;
    uint8_t Kind = tkNone;
    int32_t TokenNo = 0;
    TUriID UriKind = uri_None;
    // Identifies the current token across passes: the text's address after SetText, then one
    // more for every token read, never 0.
    int64_t Cursor = 0;

private:
    bool ScanEmoji();
    void ScanWord();
    void TakeMarks();
    bool DroppedSelector() const;
    bool ScanEmail();
    bool ScanLink();
    bool ScanRest(bool www);

    const TEmojiMatcher *Matcher;
    QString Held;
    const char16_t *Text;
    int32_t Pos = 0;
    int32_t TokenStart = 0;
};
