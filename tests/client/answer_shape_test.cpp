#include "client/answer_shape.h"

#include <gtest/gtest.h>

namespace
{

using K = TMemberType;

// A page of messages inside an object, as a catch-up answer holds one.
constexpr TAnswerMember kShape[] = {
    {u"count", K::Number, false},
    {u"messages", K::Object, true},
    {u"messages.items", K::Array, true},
    {u"messages.items[]", K::Object},
    {u"messages.items[].id", K::Number, true},
    {u"messages.items[].body", K::Text, false},
    {u"list", K::Array, false},
    {u"list[].users[]", K::Object},
};

// A list answer: the value itself is the array.
constexpr TAnswerMember kListShape[] = {
    {u"[]", K::Object},
    {u"[].id", K::Number, true},
};

bool shaped(const char *json, std::span<const TAnswerMember> shape = kShape)
{
    const std::optional<JsonValue> value = ParseJson(QByteArray(json));
    if (!value)
        ADD_FAILURE() << "no JSON: " << json;
    return value && AnswerHasShape(*value, shape);
}

TEST(AnswerShape, MembersAreCheckedWhereTheirParentsAre)
{
    const struct {
        const char *Json;
        bool Shaped;
    } cases[] = {
        {R"({"messages":{"items":[]}})", true},
        {R"({"messages":{"items":[{"id":1},{"id":2,"body":"x"},{"id":3,"body":7}]},"count":2})",
         true},
        // Required members missing, where their parent is there.
        {R"({})", false},
        {R"({"messages":{}})", false},
        {R"({"messages":{"items":[{"id":1},{"body":"x"}]}})", false},
        // Members of another type.
        {R"({"messages":[]})", false},
        {R"({"messages":"x"})", false},
        {R"({"messages":{"items":{}}})", false},
        {R"({"messages":{"items":"[]"}})", false},
        {R"({"messages":{"items":[{"id":1},[]]}})", false},
        {R"({"messages":{"items":[{"id":"1"}]}})", false},
        {R"({"messages":{"items":[{"id":null}]}})", false},
        {R"({"messages":{"items":[{"id":1,"body":{}}]}})", false},
        {R"({"messages":{"items":[]},"count":"2"})", false},
        // Optional members may be absent; present, they keep their type, down to the elements of
        // their elements.
        {R"({"messages":{"items":[]},"list":[]})", true},
        {R"({"messages":{"items":[]},"list":[{"users":[{}]},{}]})", true},
        {R"({"messages":{"items":[]},"list":[{"users":[{}, 1]}]})", false},
        {R"({"messages":{"items":[]},"list":[{"users":{}}]})", false},
        {R"({"messages":{"items":[]},"list":[7]})", false},
        {R"({"messages":{"items":[]},"list":{}})", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Json);
        EXPECT_EQ(shaped(c.Json), c.Shaped);
    }
}

TEST(AnswerShape, AListAnswerChecksEveryElement)
{
    EXPECT_TRUE(shaped("[]", kListShape));
    EXPECT_TRUE(shaped(R"([{"id":1},{"id":2}])", kListShape));
    EXPECT_FALSE(shaped(R"([{"id":1},{"name":"x"}])", kListShape));
    EXPECT_FALSE(shaped(R"([{"id":1},"x"])", kListShape));
    EXPECT_FALSE(shaped(R"({"id":1})", kListShape));
    // No members declared: any value passes.
    EXPECT_TRUE(shaped(R"({"id":1})", {}));
}

} // namespace
