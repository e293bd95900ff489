/*
 * Parses JSON text into a tree of small values that point into one reference-counted document, and
 * reads texts, numbers and members back out of it. ParseJson creates the document and runs the
 * parser over its bytes; the root then takes over the first reference. Values stored inside the
 * document hold no reference, since the document would otherwise keep itself alive, while a copy
 * made by a caller does hold one. Pointers, references and byte views obtained from a tree are
 * therefore good only as long as some value outside still holds the document. Conversion to
 * QString or to an integer happens at each read and is not cached.
 */
#include "platform/json_tree.h"

#include <QStringDecoder>

#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

// A member's name, unescaped but still UTF-8 and without a closing zero, so the size has to go
// with it. It owns nothing: the text lies in the document's source or blocks.
struct JsonKey {
    const char *text;
    uint32_t size;
};

// The memory of one parsed answer: its bytes, which unescaped texts point into, and blocks
// holding the values, the keys and the texts that needed unescaping.
class JsonDocument
{
public:
    explicit JsonDocument(const QByteArray &source) : source_(source)
    {
        // Bytes the caller only lent (raw data) are copied: the values outlive the call.
        if (source_.data_ptr().d_ptr() == nullptr)
            source_ = QByteArray(source.constData(), source.size());
    }

    const char *begin() const { return source_.constData(); }
    const char *end() const { return source_.constData() + source_.size(); }

    // Hands out memory from the current block and never frees a single piece; everything goes when
    // the document does. No destructor is run on what is placed here, so only things that need
    // none may be stored.
    void *allocate(size_t size)
    {
        // Rounds up to a multiple of eight, so that the next piece stays aligned for the pointers
        // in values and keys: 13 becomes 16, and 16 stays 16.
        size = (size + 7) & ~size_t(7);
        if (size > left_) {
            // A request larger than a block gets a block of its own size. What was left of the
            // previous block is given up.
            const size_t block = std::max(size, kBlock);
            blocks_.push_back(std::make_unique<char[]>(block));
            next_ = blocks_.back().get();
            left_ = block;
        }
        void *at = next_;
        next_ += size;
        left_ -= size;
        return at;
    }

    // Relaxed order is enough, because whoever adds a reference must already have the document
    // kept alive.
    void addRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
    void release()
    {
        // The release half publishes this thread's last use of the document, and the acquire half
        // lets the deleting thread see that of the others.
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }

private:
    static constexpr size_t kBlock = 64 * 1024;

    // Starts at zero, so the creator has to call addRef() before anything can release the
    // document.
    std::atomic<int> refs_{0};
    QByteArray source_;
    std::vector<std::unique_ptr<char[]>> blocks_;
    // The unused tail of the newest block: left_ bytes starting at next_.
    char *next_ = nullptr;
    size_t left_ = 0;
};

// A recursive descent over the bytes; the depth bound keeps the recursion short. Values of an
// open container wait on one shared stack and move into the document, side by side, when it
// closes.
class JsonParser
{
public:
    explicit JsonParser(JsonDocument &doc) : doc_(doc), p_(doc.begin()), end_(doc.end())
    {
        stack_.reserve(64);
        keys_.reserve(64);
    }

    bool parse(JsonValue &root)
    {
        skipSpace();
        if (!value(root, 0))
            return false;
        skipSpace();
        // A zero byte included: nothing may follow the value.
        if (p_ != end_)
            return fail("text after the value");
        // Set only on success. After a failure the root holds nothing, and the reference stays
        // with ParseJson to release.
        root.holdsDocument_ = true; // takes over the caller's reference
        return true;
    }

    // To be called after parse() has failed, when error_ points to a message. The offset counts
    // bytes from zero, not characters.
    QString error() const
    {
        if (tooDeep_)
            return QStringLiteral("JSON nested too deeply");
        return QStringLiteral("%1 at offset %2").arg(QLatin1StringView(error_)).arg(errorAt_);
    }

private:
    bool fail(const char *what)
    {
        // The first failure wins, so the offset stays where the trouble was met. Returning false
        // lets callers write the failure as one statement.
        if (!error_) {
            error_ = what;
            errorAt_ = p_ - doc_.begin();
        }
        return false;
    }

    void skipSpace()
    {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t'))
            ++p_;
    }

    bool literal(const char *word, size_t len)
    {
        // The length is checked first, so that memcmp never reads past the end of the bytes.
        if (size_t(end_ - p_) < len || std::memcmp(p_, word, len) != 0)
            return fail("invalid value");
        p_ += len;
        return true;
    }

    // Dispatches on the first byte, with p_ already past any white space. On success p_ stands
    // just after the value; on failure out may be half filled and must be dropped.
    bool value(JsonValue &out, int depth)
    {
        // Set without taking a reference, so the temporary values of the parser can be destroyed
        // without touching the count.
        out.document_ = &doc_;
        if (p_ == end_)
            return fail("the text ends where a value should be");
        switch (*p_) {
        case '{':
            return object(out, depth);
        case '[':
            return array(out, depth);
        case '"': {
            out.type_ = JsonValue::Type::String;
            return string(out.text_, out.size_);
        }
        case 't':
            out.type_ = JsonValue::Type::True;
            return literal("true", 4);
        case 'f':
            out.type_ = JsonValue::Type::False;
            return literal("false", 5);
        case 'n':
            out.type_ = JsonValue::Type::Null;
            return literal("null", 4);
        default:
            return number(out);
        }
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    // The form of a number only: its text is kept, and no range applies to it.
    bool number(JsonValue &out)
    {
        const char *start = p_;
        if (p_ != end_ && *p_ == '-')
            ++p_;
        if (p_ == end_ || !isDigit(*p_))
            return fail("invalid value");
        // A leading zero ends the whole part. In 012 the number is just 0, and the 1 that follows
        // makes the caller fail, as it expects a comma, a closing mark or the end.
        if (*p_ == '0') {
            ++p_;
        } else {
            while (p_ != end_ && isDigit(*p_))
                ++p_;
        }
        if (p_ != end_ && *p_ == '.') {
            ++p_;
            if (p_ == end_ || !isDigit(*p_))
                return fail("missing digits after the decimal point");
            while (p_ != end_ && isDigit(*p_))
                ++p_;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-'))
                ++p_;
            if (p_ == end_ || !isDigit(*p_))
                return fail("missing digits in the exponent");
            while (p_ != end_ && isDigit(*p_))
                ++p_;
        }
        out.type_ = JsonValue::Type::Number;
        out.text_ = start;
        out.size_ = uint32_t(p_ - start);
        return true;
    }

    static int hexDigit(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    bool hex4(uint32_t &code)
    {
        if (end_ - p_ < 4)
            return fail("incomplete \\u escape");
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = hexDigit(p_[i]);
            if (d < 0)
                return fail("invalid \\u escape");
            code = code * 16 + uint32_t(d);
        }
        p_ += 4;
        return true;
    }

    // Writes one to four bytes and returns the place after them; the caller provides the room.
    // 0xE9 takes the second branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
    static char *putUtf8(char *out, uint32_t code)
    {
        if (code < 0x80) {
            *out++ = char(code);
        } else if (code < 0x800) {
            *out++ = char(0xC0 | (code >> 6));
            *out++ = char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            *out++ = char(0xE0 | (code >> 12));
            *out++ = char(0x80 | ((code >> 6) & 0x3F));
            *out++ = char(0x80 | (code & 0x3F));
        } else {
            *out++ = char(0xF0 | (code >> 18));
            *out++ = char(0x80 | ((code >> 12) & 0x3F));
            *out++ = char(0x80 | ((code >> 6) & 0x3F));
            *out++ = char(0x80 | (code & 0x3F));
        }
        return out;
    }

    // At the opening quote. A text without escapes stays where it stands in the answer; one
    // with escapes is written anew into the document, never longer than its source.
    bool string(const char *&text, uint32_t &size)
    {
        const char *start = ++p_;
        while (p_ != end_) {
            // Unsigned, because as a signed char the bytes of a multi-byte UTF-8 sequence would be
            // negative and pass for control characters below.
            const unsigned char c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                text = start;
                size = uint32_t(p_ - start);
                ++p_;
                return true;
            }
            if (c == '\\')
                break;
            if (c < 0x20)
                return fail("control character in a string");
            ++p_;
        }
        if (p_ == end_)
            return fail("missing closing quote");
        // Looks ahead for the closing quote to bound the output. A backslash skips the byte after
        // it too, so an escaped quote does not end the search, and the test for the last byte
        // keeps close from passing end_.
        const char *close = p_;
        while (close != end_ && *close != '"')
            close += *close == '\\' && close + 1 != end_ ? 2 : 1;
        char *const out = static_cast<char *>(doc_.allocate(size_t(close - start) + 1));
        const size_t clean = size_t(p_ - start);
        std::memcpy(out, start, clean);
        char *w = out + clean;
        while (p_ != end_) {
            const unsigned char c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                text = out;
                size = uint32_t(w - out);
                ++p_;
                return true;
            }
            if (c < 0x20)
                return fail("control character in a string");
            if (c != '\\') {
                *w++ = char(c);
                ++p_;
                continue;
            }
            // A backslash as the very last byte leaves the loop and is reported as a missing
            // closing quote.
            if (++p_ == end_)
                break;
            const char e = *p_++;
            switch (e) {
            case '"':
            case '\\':
            case '/':
                *w++ = e;
                break;
            case 'b':
                *w++ = '\b';
                break;
            case 'f':
                *w++ = '\f';
                break;
            case 'n':
                *w++ = '\n';
                break;
            case 'r':
                *w++ = '\r';
                break;
            case 't':
                *w++ = '\t';
                break;
            case 'u': {
                uint32_t code = 0;
                if (!hex4(code))
                    return false;
                // A high surrogate counts only together with a low one in the next escape. D83D
                // followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                if (code >= 0xD800 && code <= 0xDBFF && end_ - p_ >= 6 && p_[0] == '\\' &&
                    p_[1] == 'u') {
                    const char *back = p_;
                    p_ += 2;
                    uint32_t low = 0;
                    if (!hex4(low))
                        return false;
                    if (low >= 0xDC00 && low <= 0xDFFF)
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    else
                        p_ = back;
                }
                // A lone surrogate has no UTF-8 form: it reads as the replacement character.
                if (code >= 0xD800 && code <= 0xDFFF)
                    code = 0xFFFD;
                w = putUtf8(w, code);
                break;
            }
            default:
                // Steps back so that the error offset names the letter after the backslash.
                --p_;
                return fail("invalid escape");
            }
        }
        return fail("missing closing quote");
    }

    // Steps over the opening bracket or brace. The outermost container comes with depth 0, so 256
    // nested containers pass and the 257th is refused.
    bool enter(int depth)
    {
        if (depth + 1 > kMaxJsonDepth) {
            tooDeep_ = true;
            return fail("nested too deeply");
        }
        ++p_;
        skipSpace();
        return true;
    }

    // Moves the values above base on the stack into the document.
    const JsonValue *settle(size_t base, uint32_t &count)
    {
        count = uint32_t(stack_.size() - base);
        if (count == 0)
            return nullptr;
        auto *children = static_cast<JsonValue *>(doc_.allocate(count * sizeof(JsonValue)));
        // Built with Inside, because these copies are never destroyed and a reference held by one
        // would never be given back.
        for (size_t i = 0; i < count; ++i)
            new (children + i) JsonValue(stack_[base + i], JsonValue::Inside{});
        stack_.resize(base);
        return children;
    }

    bool object(JsonValue &out, int depth)
    {
        if (!enter(depth))
            return false;
        // Both marks are taken before any member is read; what lies below them belongs to the
        // containers still open around this one.
        const size_t base = stack_.size();
        const size_t keyBase = keys_.size();
        if (p_ != end_ && *p_ == '}') {
            ++p_;
        } else {
            for (;;) {
                // Also reached after a comma, so a trailing comma as in {"a":1,} fails here.
                if (p_ == end_ || *p_ != '"')
                    return fail("missing name of a member");
                JsonKey key{nullptr, 0};
                if (!string(key.text, key.size))
                    return false;
                skipSpace();
                if (p_ == end_ || *p_ != ':')
                    return fail("missing colon after a name");
                ++p_;
                skipSpace();
                // A local rather than a slot in stack_, since reading a nested container may grow
                // the vector and move its elements.
                JsonValue member;
                if (!value(member, depth + 1))
                    return false;
                stack_.emplace_back(member, JsonValue::Inside{});
                keys_.push_back(key);
                skipSpace();
                if (p_ != end_ && *p_ == ',') {
                    ++p_;
                    skipSpace();
                    continue;
                }
                if (p_ != end_ && *p_ == '}') {
                    ++p_;
                    break;
                }
                return fail("missing comma or closing brace");
            }
        }
        out.type_ = JsonValue::Type::Object;
        // settle() sets size_ through the reference as well, and the lines below rely on that
        // count.
        out.children_ = settle(base, out.size_);
        if (out.size_ != 0) {
            // Each object gets its own array of keys, where index i names children_[i]. An empty
            // object gets none, so its size has to be checked before keys_ is used.
            auto *keys = static_cast<JsonKey *>(doc_.allocate(out.size_ * sizeof(JsonKey)));
            std::memcpy(keys, keys_.data() + keyBase, out.size_ * sizeof(JsonKey));
            out.keys_ = keys;
        }
        // Drops this object's names, so that the enclosing object finds its own on top again.
        keys_.resize(keyBase);
        return true;
    }

    bool array(JsonValue &out, int depth)
    {
        if (!enter(depth))
            return false;
        const size_t base = stack_.size();
        if (p_ != end_ && *p_ == ']') {
            ++p_;
        } else {
            for (;;) {
                JsonValue element;
                // After a comma this meets the closing bracket of [1,] and fails, as no value
                // starts with one.
                if (!value(element, depth + 1))
                    return false;
                stack_.emplace_back(element, JsonValue::Inside{});
                skipSpace();
                if (p_ != end_ && *p_ == ',') {
                    ++p_;
                    skipSpace();
                    continue;
                }
                if (p_ != end_ && *p_ == ']') {
                    ++p_;
                    break;
                }
                return fail("missing comma or closing bracket");
            }
        }
        out.type_ = JsonValue::Type::Array;
        out.children_ = settle(base, out.size_);
        return true;
    }

    JsonDocument &doc_;
    // Stays between the first byte and end_. The bytes are not taken to end in a zero, so each
    // read is preceded by a comparison with end_.
    const char *p_;
    const char *end_;
    std::vector<JsonValue> stack_;
    std::vector<JsonKey> keys_;
    const char *error_ = nullptr;
    qsizetype errorAt_ = 0;
    bool tooDeep_ = false;
};

std::optional<JsonValue> ParseJson(const QByteArray &utf8, QString *error)
{
    auto *doc = new JsonDocument(utf8);
    // This reference is the one that the root takes over on success or that is released on
    // failure.
    doc->addRef();
    JsonValue root;
    JsonParser parser(*doc);
    const bool ok = parser.parse(root);
    if (!ok) {
        if (error)
            *error = parser.error();
        // Deletes the document. The root and the values left on the parser's stack hold no
        // reference, so their destructors do not touch it afterwards.
        doc->release();
        return std::nullopt;
    }
    return root;
}

// ---- values -----------------------------------------------------------------------------------

JsonValue::JsonValue(const JsonValue &other)
    : type_(other.type_), holdsDocument_(other.document_ != nullptr), size_(other.size_),
      text_(other.text_), children_(other.children_), document_(other.document_)
{
    if (holdsDocument_)
        document_->addRef();
}

JsonValue::JsonValue(const JsonValue &other, Inside)
    : type_(other.type_), size_(other.size_), text_(other.text_), children_(other.children_),
      document_(other.document_)
{
}

// Passes the reference on without counting. The source keeps its pointers but no longer keeps the
// document alive.
JsonValue::JsonValue(JsonValue &&other) noexcept
    : type_(other.type_), holdsDocument_(other.holdsDocument_), size_(other.size_),
      text_(other.text_), children_(other.children_), document_(other.document_)
{
    other.holdsDocument_ = false;
}

JsonValue &JsonValue::operator=(const JsonValue &other)
{
    if (this != &other) {
        // The copy takes its reference before the old one is dropped. In root = root["a"] the
        // right side lies in root's own document, which might otherwise be gone before it is read.
        JsonValue copy(other);
        *this = std::move(copy);
    }
    return *this;
}

JsonValue &JsonValue::operator=(JsonValue &&other) noexcept
{
    // Moving a value onto itself would otherwise give up its only claim to the document.
    if (this != &other) {
        release();
        type_ = other.type_;
        holdsDocument_ = other.holdsDocument_;
        size_ = other.size_;
        text_ = other.text_;
        children_ = other.children_;
        document_ = other.document_;
        other.holdsDocument_ = false;
    }
    return *this;
}

JsonValue::~JsonValue()
{
    release();
}

void JsonValue::release()
{
    if (holdsDocument_)
        document_->release();
    // Cleared so that a second call does not drop the reference twice.
    holdsDocument_ = false;
}

QByteArrayView JsonValue::utf8() const
{
    switch (type_) {
    case Type::String:
    case Type::Number:
        return QByteArrayView(text_, size_);
    case Type::True:
        return "true";
    case Type::False:
        return "false";
    default:
        return {};
    }
}

namespace
{

// QString::fromUtf8 drops a byte-order mark at the start, and pasted text or a member name may
// begin with U+FEFF that is part of it.
QString TextOfUtf8(QByteArrayView bytes)
{
    if (!bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes);
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

} // namespace

QString JsonValue::text() const
{
    const QByteArrayView bytes = utf8();
    return bytes.isEmpty() ? QString() : TextOfUtf8(bytes);
}

namespace
{

char16_t CodeUnit(QChar c)
{
    return c.unicode();
}

char16_t CodeUnit(char c)
{
    return char16_t(static_cast<unsigned char>(c));
}

// Over UTF-16 text and over UTF-8 as it stands in the answer alike.
template <class View> std::optional<int64_t> WholeNumberOf(View text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (CodeUnit(text[i]) == u'-' || CodeUnit(text[i]) == u'+')) {
        negative = CodeUnit(text[i]) == u'-';
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    // Accumulate negatively so that the most negative value fits.
    int64_t value = 0;
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    for (; i < text.size(); ++i) {
        const char16_t c = CodeUnit(text[i]);
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        // Tests for overflow before it happens. With value at -922337203685477580, the digit 8
        // gives a bound of the same number and passes, reaching the minimum exactly; the digit 9
        // gives a bound ending in 579, and the value below it is refused.
        if (value < (kMin + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    // The minimum has no positive counterpart, so 9223372036854775808 without a minus is out of
    // range.
    if (value == kMin)
        return std::nullopt;
    return -value;
}

// Keys are compared as they stand in the answer; the one spelled in UTF-16 is narrowed on the
// way, ASCII by ASCII, and only a key beyond ASCII is converted whole.
bool SameKey(const JsonKey &key, QStringView name)
{
    // UTF-8 never needs fewer bytes than UTF-16 needs units, so a shorter key cannot match. This
    // also keeps key.text[i] within the key in the loop.
    if (qsizetype(key.size) < name.size())
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        if (c >= 0x80 || static_cast<unsigned char>(key.text[i]) >= 0x80)
            return TextOfUtf8(QByteArrayView(key.text, key.size)) == name;
        if (char16_t(key.text[i]) != c)
            return false;
    }
    // The loop proves only that the key begins with the name; the sizes tell "id" from "id2".
    return qsizetype(key.size) == name.size();
}

} // namespace

std::optional<int64_t> ParseWholeNumber(QStringView text)
{
    return WholeNumberOf(text);
}

QString JsonValue::trimmedText() const
{
    const QString text = this->text();
    qsizetype from = 0, to = text.size();
    while (from < to && text[from].unicode() <= 32)
        ++from;
    // Stops at from, so a text of nothing but blanks ends up empty instead of crossing over.
    while (to > from && text[to - 1].unicode() <= 32)
        --to;
    return text.mid(from, to - from);
}

int64_t JsonValue::toInt64(int64_t defaultValue) const
{
    // Works on the bytes whatever the type, so the string "42" reads as 42, while true, null and
    // containers give the default.
    return WholeNumberOf(utf8()).value_or(defaultValue);
}

int32_t JsonValue::toInt32(int32_t defaultValue) const
{
    const std::optional<int64_t> value = WholeNumberOf(utf8());
    // A number outside 32 bits gives the default and is not cut down: 2147483648 does not turn
    // negative.
    if (!value || *value < std::numeric_limits<int32_t>::min() ||
        *value > std::numeric_limits<int32_t>::max())
        return defaultValue;
    return int32_t(*value);
}

const JsonValue &JsonValue::at(size_t index) const
{
    // size() is zero for anything but a container, so an index into a text or a number ends at the
    // shared null too.
    return index < size() ? children_[index] : null();
}

QString JsonValue::keyAt(size_t index) const
{
    // The type has to be checked first: in a string size_ counts bytes, and the slot of keys_
    // holds the text pointer.
    if (type_ != Type::Object || index >= size_)
        return QString();
    return TextOfUtf8(QByteArrayView(keys_[index].text, keys_[index].size));
}

const JsonValue *JsonValue::find(QStringView key) const
{
    if (type_ != Type::Object)
        return nullptr;
    // A linear scan from the front, so each lookup costs time in proportion to the members, and of
    // two equal names the earlier one is found.
    for (uint32_t i = 0; i < size_; ++i)
        if (SameKey(keys_[i], key))
            return &children_[i];
    return nullptr;
}

const JsonValue &JsonValue::operator[](QStringView key) const
{
    const JsonValue *value = find(key);
    // The shared null is no object, so lookups can be chained: v["a"]["b"] gives null when "a" is
    // absent. Use find() to tell an absent member from one that is null.
    return value ? *value : null();
}

const JsonValue *JsonValue::findObject(QStringView key) const
{
    const JsonValue *value = find(key);
    return value && value->isObject() ? value : nullptr;
}

const JsonValue *JsonValue::findArray(QStringView key) const
{
    const JsonValue *value = find(key);
    return value && value->isArray() ? value : nullptr;
}

QString JsonValue::str(QStringView key) const
{
    return (*this)[key].text();
}

int64_t JsonValue::int64(QStringView key, int64_t defaultValue) const
{
    const JsonValue *value = find(key);
    // The default covers an absent member as well as one whose text is no whole number in range,
    // an explicit null included.
    return value ? value->toInt64(defaultValue) : defaultValue;
}

int32_t JsonValue::int32(QStringView key, int32_t defaultValue) const
{
    const JsonValue *value = find(key);
    return value ? value->toInt32(defaultValue) : defaultValue;
}

const JsonValue &JsonValue::null()
{
    // Belongs to no document, so copying it counts no reference, and it stays valid until the
    // program ends.
    static const JsonValue value{};
    return value;
}
