#include "platform/json_tree.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <limits>

class JsonTreeBuilder {
public:
    bool Null() { return add(JsonValue::Type::Null, QString()); }
    bool Bool(bool b)
    {
        return add(b ? JsonValue::Type::True : JsonValue::Type::False,
                   b ? QStringLiteral("true") : QStringLiteral("false"));
    }
    // With numbers kept as text these are never called; they are part of the handler concept.
    bool Int(int) { return false; }
    bool Uint(unsigned) { return false; }
    bool Int64(int64_t) { return false; }
    bool Uint64(uint64_t) { return false; }
    bool Double(double) { return false; }
    bool RawNumber(const char *s, rapidjson::SizeType len, bool)
    {
        return add(JsonValue::Type::Number, QString::fromLatin1(s, len));
    }
    bool String(const char *s, rapidjson::SizeType len, bool)
    {
        return add(JsonValue::Type::String, QString::fromUtf8(s, len));
    }
    bool Key(const char *s, rapidjson::SizeType len, bool)
    {
        pendingKey_ = QString::fromUtf8(s, len);
        return true;
    }
    bool StartObject() { return open(JsonValue::Type::Object); }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool StartArray() { return open(JsonValue::Type::Array); }
    bool EndArray(rapidjson::SizeType) { return close(); }

    bool tooDeep() const { return tooDeep_; }
    JsonValue takeRoot() { return std::move(root_); }

private:
    JsonValue *attach(JsonValue::Type type, QString text)
    {
        JsonValue value;
        value.type_ = type;
        value.text_ = std::move(text);
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        JsonValue *parent = stack_.back();
        if (parent->type_ == JsonValue::Type::Object)
            parent->keys_.push_back(std::move(pendingKey_));
        parent->children_.push_back(std::move(value));
        return &parent->children_.back();
    }

    bool add(JsonValue::Type type, QString text)
    {
        attach(type, std::move(text));
        return true;
    }

    bool open(JsonValue::Type type)
    {
        if (stack_.size() >= size_t(kMaxJsonDepth)) {
            tooDeep_ = true;
            return false;
        }
        // Children are appended only to the innermost open container, so the pointers held on
        // the stack stay valid until that container closes.
        stack_.push_back(attach(type, QString()));
        return true;
    }

    bool close()
    {
        stack_.back()->children_.shrink_to_fit();
        stack_.pop_back();
        return true;
    }

    JsonValue root_;
    std::vector<JsonValue *> stack_;
    QString pendingKey_;
    bool tooDeep_ = false;
};

std::optional<JsonValue> ParseJson(const QByteArray &utf8, QString *error)
{
    JsonTreeBuilder builder;
    rapidjson::Reader reader;
    rapidjson::MemoryStream stream(utf8.constData(), size_t(utf8.size()));
    constexpr unsigned kFlags = rapidjson::kParseNumbersAsStringsFlag |
                                rapidjson::kParseIterativeFlag;
    const rapidjson::ParseResult result = reader.Parse<kFlags>(stream, builder);
    if (result.IsError()) {
        if (error) {
            *error = builder.tooDeep()
                         ? QStringLiteral("JSON nested too deeply")
                         : QStringLiteral("%1 at offset %2")
                               .arg(QString::fromUtf8(rapidjson::GetParseError_En(result.Code())))
                               .arg(result.Offset());
        }
        return std::nullopt;
    }
    return builder.takeRoot();
}

std::optional<int64_t> ParseWholeNumber(QStringView text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    // Accumulate negatively so that the most negative value fits.
    int64_t value = 0;
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        if (value < (kMin + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    if (value == kMin)
        return std::nullopt;
    return -value;
}

QString JsonValue::trimmedText() const
{
    qsizetype from = 0, to = text_.size();
    while (from < to && text_[from].unicode() <= 32)
        ++from;
    while (to > from && text_[to - 1].unicode() <= 32)
        --to;
    return text_.mid(from, to - from);
}

int64_t JsonValue::toInt64(int64_t defaultValue) const
{
    return ParseWholeNumber(text_).value_or(defaultValue);
}

int32_t JsonValue::toInt32(int32_t defaultValue) const
{
    const std::optional<int64_t> value = ParseWholeNumber(text_);
    if (!value || *value < std::numeric_limits<int32_t>::min() ||
        *value > std::numeric_limits<int32_t>::max())
        return defaultValue;
    return int32_t(*value);
}

const JsonValue &JsonValue::at(size_t index) const
{
    return index < children_.size() ? children_[index] : null();
}

const QString &JsonValue::keyAt(size_t index) const
{
    static const QString empty;
    return index < keys_.size() ? keys_[index] : empty;
}

const JsonValue *JsonValue::find(QStringView key) const
{
    if (type_ != Type::Object)
        return nullptr;
    for (size_t i = 0; i < keys_.size(); ++i)
        if (keys_[i] == key)
            return &children_[i];
    return nullptr;
}

const JsonValue &JsonValue::operator[](QStringView key) const
{
    const JsonValue *value = find(key);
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

QString JsonValue::str(QStringView key) const { return (*this)[key].text(); }

int64_t JsonValue::int64(QStringView key, int64_t defaultValue) const
{
    const JsonValue *value = find(key);
    return value ? value->toInt64(defaultValue) : defaultValue;
}

int32_t JsonValue::int32(QStringView key, int32_t defaultValue) const
{
    const JsonValue *value = find(key);
    return value ? value->toInt32(defaultValue) : defaultValue;
}

const JsonValue &JsonValue::null()
{
    static const JsonValue value;
    return value;
}
