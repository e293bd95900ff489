#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

class JsonDocument;
struct JsonKey;

// A read-only tree of a JSON answer. Numbers keep their literal text, so a 64-bit id never
// passes through a double. Objects keep their members in order; a lookup takes the first match.
// Reading is lenient in the way every answer reader relies on: a missing key or a value of
// another type reads as absent, integers read as 0 when their text is not a whole number that
// fits.
//
// The values of one answer live in one block of memory with the answer's bytes, which they
// point into: texts are turned into QString only when read. A copy of any value keeps that
// memory alive.
class JsonValue
{
public:
    enum class Type : uint8_t { Null, False, True, Number, String, Object, Array };

    JsonValue() = default;
    JsonValue(const JsonValue &other);
    JsonValue(JsonValue &&other) noexcept;
    JsonValue &operator=(const JsonValue &other);
    JsonValue &operator=(JsonValue &&other) noexcept;
    ~JsonValue();
    // The parser's copy into the document's own memory, which holds no reference to it.
    struct Inside {
    };
    JsonValue(const JsonValue &other, Inside);

    Type type() const { return type_; }
    bool isNull() const { return type_ == Type::Null; }
    bool isObject() const { return type_ == Type::Object; }
    bool isArray() const { return type_ == Type::Array; }
    bool isNumber() const { return type_ == Type::Number; }
    // A number also passes as a string.
    bool isString() const { return type_ == Type::String || type_ == Type::Number; }
    bool isBool() const { return type_ == Type::True || type_ == Type::False; }

    // The text of a string, the digits of a number, "true" or "false"; empty for the rest.
    QString text() const;
    // The same as UTF-8, as it stands in the answer once unescaped.
    QByteArrayView utf8() const;
    // The text without leading and trailing characters up to code 32.
    QString trimmedText() const;

    int64_t toInt64(int64_t defaultValue = 0) const;
    int32_t toInt32(int32_t defaultValue = 0) const;

    // Members of an object or elements of an array.
    size_t size() const { return isContainer() ? size_ : 0; }
    const JsonValue &at(size_t index) const;
    QString keyAt(size_t index) const;
    const JsonValue *begin() const { return isContainer() ? children_ : nullptr; }
    const JsonValue *end() const { return isContainer() ? children_ + size_ : nullptr; }

    // The first member named `key` of this object; null when absent or this is no object.
    const JsonValue *find(QStringView key) const;
    bool has(QStringView key) const { return find(key) != nullptr; }
    // The member, or a shared null value when absent.
    const JsonValue &operator[](QStringView key) const;
    const JsonValue *findObject(QStringView key) const;
    const JsonValue *findArray(QStringView key) const;

    // Shortcuts for the member's value read leniently.
    QString str(QStringView key) const;
    int64_t int64(QStringView key, int64_t defaultValue = 0) const;
    int32_t int32(QStringView key, int32_t defaultValue = 0) const;

    static const JsonValue &null();

private:
    friend class JsonParser;

    bool isContainer() const { return type_ == Type::Object || type_ == Type::Array; }
    void release();

    Type type_ = Type::Null;
    // Set on values outside the document's memory: they hold a reference to it.
    bool holdsDocument_ = false;
    // Bytes of the text, or count of members or elements.
    uint32_t size_ = 0;
    union {
        const char *text_ = nullptr;
        const JsonKey *keys_; // of an object, parallel to children_
    };
    const JsonValue *children_ = nullptr;
    JsonDocument *document_ = nullptr;
};

// Parses UTF-8 JSON text: one value, with nothing but white space after it. Invalid UTF-8 is
// replaced, never fatal; numbers are checked for their form only, never their range; nesting
// deeper than kMaxJsonDepth is refused. nullopt with an error text for anything that is not one
// JSON value.
constexpr int kMaxJsonDepth = 256;
std::optional<JsonValue> ParseJson(const QByteArray &utf8, QString *error = nullptr);

// Whole decimal numbers only: an optional sign and digits, within range.
std::optional<int64_t> ParseWholeNumber(QStringView text);
