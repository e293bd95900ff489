#include "client/answer_shape.h"

#include <QStringView>

namespace
{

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
// parent that is absent holds nothing to check; one that is no object fails.
bool holds(const JsonValue &value, std::u16string_view path, const TAnswerMember &member)
{
    if (path.empty())
        return hasType(value, member.Type);
    if (!value.isObject())
        return false;
    const size_t dot = path.find(u'.');
    const std::u16string_view key = path.substr(0, dot);
    const std::u16string_view rest =
        dot == std::u16string_view::npos ? std::u16string_view() : path.substr(dot + 1);
    const JsonValue *found = value.find(QStringView(key.data(), qsizetype(key.size())));
    if (!found)
        return !(member.Required && rest.empty());
    return holds(*found, rest, member);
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
