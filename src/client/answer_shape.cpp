#include "client/answer_shape.h"

#include <QStringView>

namespace
{

constexpr std::u16string_view kEach = u"[]";

bool hasType(const JsonValue &value, TMemberType type)
{
    switch (type) {
    case TMemberType::Number:
        return value.isNumber();
    case TMemberType::Text:
        return value.isString();
    case TMemberType::Object:
        return value.isObject();
    case TMemberType::Array:
        return value.isArray();
    }
    return false;
}

// The member at path below value: the path's first key, then the rest below what it holds. A
// parent that is absent holds nothing to check; one of the wrong type fails.
bool holds(const JsonValue &value, std::u16string_view path, const TAnswerMember &member)
{
    if (path.empty())
        return hasType(value, member.Type);
    const size_t dot = path.find(u'.');
    std::u16string_view key = path.substr(0, dot);
    const std::u16string_view rest =
        dot == std::u16string_view::npos ? std::u16string_view() : path.substr(dot + 1);
    const bool each = key.size() >= kEach.size() && key.substr(key.size() - kEach.size()) == kEach;
    if (each)
        key.remove_suffix(kEach.size());

    const JsonValue *found = &value;
    if (!key.empty()) {
        if (!value.isObject())
            return false;
        found = value.find(QStringView(key.data(), qsizetype(key.size())));
        if (!found)
            return !(member.Required && rest.empty() && !each);
    }
    if (!each)
        return holds(*found, rest, member);
    if (!found->isArray())
        return false;
    for (const JsonValue &element : *found) {
        if (!holds(element, rest, member))
            return false;
    }
    return true;
}

} // namespace

bool AnswerHasShape(const JsonValue &value, TAnswerShape shape)
{
    for (const TAnswerMember &member : shape) {
        if (!holds(value, member.Path, member))
            return false;
    }
    return true;
}
