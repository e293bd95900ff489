#include "client/answer_shape.h"

#include <gtest/gtest.h>

namespace
{

using K = TMemberType;

// A page of messages inside an object, as a catch-up answer holds one.
constexpr TAnswerMember kShape[] = {
    {u"messages", K::Object, true},
    {u"messages.items", K::Array, true},
    {u"count", K::Text, true},
    {u"list", K::Array, false},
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
        {R"({"messages":{"items":[]},"count":2})", true},
        // A number passes for text; what the members hold is not looked at.
        {R"({"messages":{"items":[1,{"id":"x"}]},"count":"2"})", true},
        // Required members missing, where their parent is there.
        {R"({})", false},
        {R"({"messages":{},"count":2})", false},
        {R"({"messages":{"items":[]}})", false},
        // Members of another type.
        {R"({"messages":[],"count":2})", false},
        {R"({"messages":"x","count":2})", false},
        {R"({"messages":{"items":{}},"count":2})", false},
        {R"({"messages":{"items":"[]"},"count":2})", false},
        {R"({"messages":{"items":[]},"count":null})", false},
        {R"({"messages":{"items":[]},"count":false})", false},
        // An optional member may be absent; present, it keeps its type.
        {R"({"messages":{"items":[]},"count":2,"list":[7]})", true},
        {R"({"messages":{"items":[]},"count":2,"list":{}})", false},
        {R"({"messages":{"items":[]},"count":2,"list":false})", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Json);
        EXPECT_EQ(shaped(c.Json), c.Shaped);
    }
    // A value that is no object holds none of its members; no members declared: any value passes.
    EXPECT_FALSE(shaped("[]"));
    EXPECT_TRUE(shaped(R"([1])", {}));
}

} // namespace
