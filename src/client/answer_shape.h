#pragma once

#include "platform/json_tree.h"

#include <span>
#include <string_view>

// What a reader can store nothing without, declared beside the reader and checked in one place
// before it runs. An answer that lacks such a member, or holds it with another type, tells
// nothing the reader could store: it is refused whole, as one that is no JSON, so that nothing
// is stored and no position moves on it. Whatever else the reader takes, it takes as it comes.

// The JSON types a member may be declared with.
enum class TMemberType : uint8_t {
    Number, // a JSON number
    Text,   // a string or a number: read through its text
    Object,
    Array,
};

// One member of an answer. Path names it from the value the reader is given: keys joined by
// "." ("dialogs.items"). A required member must be there wherever its parent is; an optional one
// only has its type checked when present. Every key a path walks through must hold an object,
// where present.
struct TAnswerMember {
    std::u16string_view Path;
    TMemberType Type = TMemberType::Object;
    bool Required = false;
};

using TAnswerShape = std::span<const TAnswerMember>;

// Whether value holds every member of shape as declared.
bool AnswerHasShape(const JsonValue &value, TAnswerShape shape);
