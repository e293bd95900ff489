/*
 * Splits a null-terminated UTF-16 text into words, spaces, line breaks, links, emoji and other
 * characters, one token per Next(). SetText() or Reset() puts the scan at the start, and Next()
 * then moves it on until Kind is tkEnd, where it stays. The start of a word is tried as an e-mail
 * address, then as a link; both put the position back when they fail, so that the word scan can
 * begin at the same place. What a character may be part of is decided by class bits, looked up in
 * a table for the lower code points.
 */
#include "foundation/text_lexer.h"

#include <QChar>

#include <array>
#include <cstring>

namespace
{

const TEmojiMatcher *defaultMatcher = nullptr;

// Stands in for a null text, so the scans can read up to a terminator without testing the pointer.
const char16_t kEmptyText[1] = {0};

// Character classes of the scans, as bits.
enum : uint16_t {
    ccLetterDigit = 0x01,
    ccPunct = 0x02,
    ccSpace = 0x04,
    ccPunctToken = 0x08, // a punctuation mark that is always a token of its own
    ccLinkMark = 0x10,
    ccLinkReserved = 0x20,
    ccLinkTail = 0x40, // cut from the end of a link
    ccEmail = 0x80,
    ccMark = 0x100, // a combining mark: it belongs to the character before it
};

uint16_t CategoryClass(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Number_DecimalDigit:
        return ccLetterDigit | ccEmail;
    case QChar::Punctuation_Connector:
    case QChar::Punctuation_Dash:
    case QChar::Punctuation_Open:
    case QChar::Punctuation_Close:
    case QChar::Punctuation_InitialQuote:
    case QChar::Punctuation_FinalQuote:
    case QChar::Punctuation_Other:
        return ccPunct;
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return ccSpace;
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return ccMark;
    default:
        return 0;
    }
}

// Adds roles to the class the Unicode category gives: tab and line feed become spaces, and ASCII
// marks gain their parts in links and addresses. A full stop, for example, ends up with ccPunct,
// ccPunctToken, ccLinkMark, ccLinkTail and ccEmail.
uint16_t ComputeClass(char32_t c)
{
    uint16_t cls = CategoryClass(c);
    if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0)
        cls |= ccSpace;
    // strchr would find the terminating null for c == 0, and it narrows its argument to char, so
    // without the ASCII limit 0x121 would pass for '!'.
    auto in = [c](const char *set) { return c < 0x80 && c != 0 && std::strchr(set, int(c)); };
    if (in("!'()*+,-./:;<=>?[\\]{}\"") || c == 0xAB || c == 0xBB || c == 0x2018 || c == 0x2019 ||
        c == 0x201C || c == 0x201D || c == 0x201E || c == 0x2026)
        cls |= ccPunctToken;
    if (in("!'()*-._~"))
        cls |= ccLinkMark;
    if (in("#$%&+,/:;=?@"))
        cls |= ccLinkReserved;
    // An apostrophe, a slash or a dollar sign may end a link; the other marks there are taken for
    // punctuation of the sentence around it.
    if ((cls & (ccLinkMark | ccLinkReserved)) && !in("'/$"))
        cls |= ccLinkTail;
    if (in("-.@_"))
        cls |= ccEmail;
    return cls;
}

// The classes of the first planes of scripts, which most texts never leave, looked up rather than
// asked of the Unicode tables on every character.
constexpr char32_t kTableSize = 0x3000;

// Filled during static initialisation, so static initialisers in other sources can't count on it.
const std::array<uint16_t, kTableSize> kClasses = [] {
    std::array<uint16_t, kTableSize> table{};
    for (char32_t c = 0; c < kTableSize; ++c)
        table[c] = ComputeClass(c);
    return table;
}();

inline uint16_t ClassOf(char32_t c)
{
    return c < kTableSize ? kClasses[c] : ComputeClass(c);
}

bool IsHigh(char16_t u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}

bool IsLow(char16_t u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

// The character at p, a surrogate pair taken whole, and its width in code units. A lone
// surrogate stands for itself.
char32_t CodePointAt(const char16_t *p, int32_t &width)
{
    // Reading p[1] stays inside the text: a high surrogate isn't the terminator, so at least the
    // terminator follows it.
    if (IsHigh(p[0]) && IsLow(p[1])) {
        width = 2;
        return QChar::surrogateToUcs4(p[0], p[1]);
    }
    width = 1;
    return p[0];
}

struct TProtoInfo {
    const char *Prefix;
    TUriID Kind;
};

const TProtoInfo kSchemes[] = {
    {"http://", uri_Http}, {"https://", uri_Https},   {"ftp://", uri_Ftp},
    {"file://", uri_File}, {"mailto:", uri_Mailto},   {"www", uri_Www},
    {"tel:", uri_Tel},     {"callto:", uri_Callto},   {"magnet:", uri_Magnet},
    {"nfs://", uri_Nfs},   {"telnet://", uri_Telnet}, {"nntp://", uri_Nntp},
    {"ldap://", uri_Ldap}, {"ssh://", uri_Ssh},       {"geo:", uri_Geo},
};

// The prefix has no terminator, hence the length check before the bytes are compared. The rows are
// in lower case, so the caller has to lower the prefix first.
TUriID LookupScheme(const char *prefix, size_t len)
{
    for (const TProtoInfo &row : kSchemes) {
        if (row.Prefix[0] == prefix[0] && std::strlen(row.Prefix) == len &&
            std::memcmp(row.Prefix, prefix, len) == 0)
            return row.Kind;
    }
    return uri_None;
}

} // namespace

void SetDefaultEmojiMatcher(const TEmojiMatcher *matcher)
{
    defaultMatcher = matcher;
}

const TEmojiMatcher *DefaultEmojiMatcher()
{
    return defaultMatcher;
}

TVeltoLexer::TVeltoLexer(const TEmojiMatcher *emoji) : Matcher(emoji), Text(kEmptyText) {}

// Only the pointer is kept here, so the caller's characters must stay alive and unchanged while
// they are scanned.
void TVeltoLexer::SetText(const char16_t *text)
{
    Held.clear();
    Text = text ? text : kEmptyText;
    Reset();
}

void TVeltoLexer::SetText(const QString &text)
{
    // A shared copy keeps the characters alive and unchanged even when the caller's string is
    // changed or destroyed; it costs no copy of the characters.
    Held = text;
    Text = reinterpret_cast<const char16_t *>(Held.utf16());
    Reset();
}

void TVeltoLexer::Reset()
{
    Pos = 0;
    TokenStart = 0;
    TokenNo = 0;
    Bold = false;
    Italic = false;
    UriKind = uri_None;
    // Counting from the address of the text gives the same cursors on each pass over the same
    // buffer with the same settings.
    Cursor = int64_t(reinterpret_cast<intptr_t>(Text));
    Kind = Text[0] == 0 ? tkEnd : tkNone;
}

// Moves to the next token, which then runs from TokenStart up to Pos. Emoji are tried before the
// character classes, so a match wins even where its first character could begin a word.
void TVeltoLexer::Next()
{
    if (Kind == tkEnd)
        return;
    // Markers and dropped selectors restart the scan here rather than by recursion, so a long
    // run of them can't exhaust the stack.
    for (;;) {
        TokenStart = Pos;
        // Restarts of the loop count too: a style marker before a word uses up a number, so token
        // numbers grow but may have gaps.
        ++TokenNo;
        // 0 is the default of TTokenInfo::Cursor, so a wrapped count skips it.
        if (++Cursor == 0)
            Cursor = 1;
        const char16_t unit = Text[Pos];
        if (unit == 0) {
            Kind = tkEnd;
            return;
        }
        if (EmojiEnabled) {
            if (TEmojiMatcher::IsVariationSelector(Text + Pos) ||
                TEmojiMatcher::IsZeroWidthJoiner(Text + Pos)) {
                ++Pos;
                continue;
            }
            int32_t len = 0;
            // A match of no length is refused, as it would leave Pos in place and hand out the
            // same token again and again.
            if (Matcher && Matcher->MatchEmoji(Text + Pos, len, Emoji) && len > 0) {
                Pos += len;
                Kind = tkEmoji;
                return;
            }
        }
        int32_t width = 1;
        const char32_t c = CodePointAt(Text + Pos, width);
        const uint16_t cls = ClassOf(c);
        if (cls & (ccLetterDigit | ccPunct)) {
            ScanWord();
            return;
        }
        if (cls & ccSpace) {
            Kind = tkSpace;
            // CR LF makes one line break of two units and a lone LF one of a single unit, while a
            // lone CR is a plain space.
            if (unit == u'\r' && Text[Pos + 1] == u'\n') {
                Kind = tkLineBreak;
                Pos += 2;
            } else {
                if (unit == u'\n')
                    Kind = tkLineBreak;
                Pos += 1;
            }
            return;
        }
        Kind = tkOther;
        Pos += width;
        // A style marker gives no token of its own; the token that follows is the first to carry
        // the change.
        if (unit == 0x0001) {
            Bold = !Bold;
            continue;
        }
        if (unit == 0x0002) {
            Italic = !Italic;
            continue;
        }
        TakeMarks();
        return;
    }
}

// Takes a token that begins with a letter, digit or punctuation. A ccPunctToken mark stands alone
// only at the start: "(" before a word is its own token, but "a-b" and "end." are each one word.
void TVeltoLexer::ScanWord()
{
    int32_t width = 1;
    if (ClassOf(CodePointAt(Text + Pos, width)) & ccPunctToken) {
        Pos += width;
        Kind = tkOther;
        TakeMarks();
        return;
    }
    if (ScanEmail() || ScanLink()) {
        Kind = tkLink;
        return;
    }
    Kind = tkWord;
    while (Text[Pos] != 0) {
        const uint16_t cls = ClassOf(CodePointAt(Text + Pos, width));
        if ((cls & (ccLetterDigit | ccPunct)) || ((cls & ccMark) && !DroppedSelector())) {
            Pos += width;
            continue;
        }
        // A joiner or non-joiner between two letters shapes them; it is part of the word.
        const char16_t unit = Text[Pos];
        int32_t next = 1;
        if ((unit == 0x200C || unit == 0x200D) && Text[Pos + 1] != 0 &&
            (ClassOf(CodePointAt(Text + Pos + 1, next)) & ccLetterDigit)) {
            Pos += 1;
            continue;
        }
        break;
    }
}

void TVeltoLexer::TakeMarks()
{
    // Drawn apart from its base, a mark would show on a dotted circle.
    int32_t width = 1;
    while (Text[Pos] != 0 && (ClassOf(CodePointAt(Text + Pos, width)) & ccMark) &&
           !DroppedSelector())
        Pos += width;
}

bool TVeltoLexer::DroppedSelector() const
{
    // While emoji are recognised, a variation selector is dropped rather than joined.
    return EmojiEnabled && TEmojiMatcher::IsVariationSelector(Text + Pos);
}

bool TVeltoLexer::ScanEmail()
{
    const int32_t start = TokenStart;
    int32_t at = -1;
    int32_t dot = -1;
    int32_t width = 1;
    while (Text[Pos] != 0 && (ClassOf(CodePointAt(Text + Pos, width)) & ccEmail)) {
        const char16_t unit = Text[Pos];
        // A second '@', a leading dot or two dots in a row end the run, and what was read up to
        // there is still tested.
        if (unit == u'@') {
            if (at >= 0)
                break;
            at = Pos;
        } else if (unit == u'.') {
            if (Pos == start || (dot >= 0 && dot == Pos - 1))
                break;
            dot = Pos;
        }
        Pos += width;
    }
    while (Pos > start && (Text[Pos - 1] == u'.' || Text[Pos - 1] == u'@'))
        --Pos;
    // The dot noted above may have been cut off with the tail, so the last one is looked for again
    // in what is left.
    dot = -1;
    for (int32_t i = Pos - 1; i >= start; --i) {
        if (Text[i] == u'.') {
            dot = i;
            break;
        }
    }
    if (start < at && at < Pos - 1 && at + 1 < dot) {
        UriKind = uri_Email;
        return true;
    }
    Pos = start;
    return false;
}

bool TVeltoLexer::ScanLink()
{
    const int32_t start = TokenStart;
    // Six letters, a colon and two slashes make nine characters at most.
    char prefix[10];
    int32_t n = 0;
    while (n < 6) {
        const char16_t unit = Text[start + n];
        if (unit >= u'A' && unit <= u'Z')
            prefix[n] = char(unit - u'A' + 'a');
        else if (unit >= u'a' && unit <= u'z')
            prefix[n] = char(unit);
        else
            break;
        ++n;
    }
    if (n < 3)
        return false;
    int32_t len = n;
    int32_t consumed = n;
    if (Text[start + consumed] == u':') {
        prefix[len++] = ':';
        ++consumed;
    }
    if (Text[start + consumed] == u'/') {
        prefix[len++] = '/';
        ++consumed;
        // The second slash belongs to the prefix but is left for the rest of the link.
        if (Text[start + consumed] == u'/')
            prefix[len++] = '/';
    }
    // Every scheme but "www" ends with a colon: a plain word needs no look-up.
    if (consumed == n && n != 3)
        return false;
    const TUriID kind = LookupScheme(prefix, size_t(len));
    if (kind == uri_None)
        return false;
    // Set before the rest is tested and not cleared by later tokens, so it has a meaning only
    // while Kind is tkLink.
    UriKind = kind;
    Pos = start + consumed;
    if (ScanRest(kind == uri_Www))
        return true;
    Pos = start;
    return false;
}

bool TVeltoLexer::ScanRest(bool www)
{
    const int32_t p0 = Pos;
    int32_t dot = -1;
    int32_t dots = 0;
    int32_t second = -1;
    int32_t width = 1;
    while (Text[Pos] != 0) {
        const uint16_t cls = ClassOf(CodePointAt(Text + Pos, width));
        if (!(cls & (ccLetterDigit | ccLinkMark | ccLinkReserved)))
            break;
        if (Text[Pos] == u'.') {
            if (dot >= 0 && dot == Pos - 1) {
                const char16_t before = Text[Pos - 2];
                const char16_t after = Text[Pos + 1];
                const bool pathStep =
                    (before == u'/' && after == u'/') || (before == u'\\' && after == u'\\');
                if (!pathStep)
                    break;
            }
            dot = Pos;
            if (++dots == 2)
                second = Pos;
        }
        Pos += width;
    }
    while (Pos > p0 && (ClassOf(Text[Pos - 1]) & ccLinkTail))
        --Pos;
    if (Pos <= p0)
        return false;
    if (!www)
        return true;
    return Text[p0] == u'.' && p0 + 1 < second && second < Pos;
}

// True when the text has at least one emoji and no token of a kind from tkWord to tkLink, so the
// order of those enum values matters; other kinds, such as spaces between emoji, don't count
// unless they lie in that range. It rewinds before and after, so a scan under way loses its place.
bool TVeltoLexer::IsEmojiOnly()
{
    Reset();
    bool result = false;
    while (Kind != tkEnd) {
        Next();
        if (Kind == tkEmoji) {
            result = true;
        } else if (Kind >= tkWord && Kind <= tkLink) {
            result = false;
            break;
        }
    }
    Reset();
    return result;
}
