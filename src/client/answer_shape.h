#pragma once

#include "platform/json_tree.h"

#include <span>
#include <string_view>

// What a reader needs of its answer, declared beside the reader and checked in one place before
// it runs. An answer that lacks a member its reader needs, or holds one of another type, tells
// nothing the reader could store: it is refused whole, as one that is no JSON, so that nothing
// is stored and no position moves on it.

// The JSON types a member may be declared with.
enum class TMemberType : uint8_t {
    Number, // a JSON number
    Text,   // a string or a number: read through its text
    Object,
    Array,
};

// One member of an answer. Path names it from the value the reader is given: keys joined by
// ".", and "[]" after a key for every element of that array ("messages.items[].user_id";
// "items[]" alone for the elements themselves). A required member must be there wherever its
// parent is; an optional one only has its type checked when present. Every key a path walks
// through must hold an object, and every "[]" an array, where present.
struct TAnswerMember {
    std::u16string_view Path;
    TMemberType Type = TMemberType::Object;
    bool Required = false;
};

using TAnswerShape = std::span<const TAnswerMember>;

// Whether value holds every member of shape as declared.
bool AnswerHasShape(const JsonValue &value, TAnswerShape shape);
