/*
 * Makes a fault that rewrites a service answer by a list of edits. Edited wraps them in a function
 * that parses the body, lets editAt change the tree below "response" for each edit in turn, and
 * writes it out again. Later edits see what earlier ones left.
 */
#include "edited_answer.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace torva::test
{
namespace
{

// Walks one path step per call. A path needs at least one step and must end in a member key, since
// "*" and "0" recurse past themselves. Steps that do not fit the value change nothing.
void editAt(rapidjson::Value &value, const std::vector<std::string> &path, size_t at,
            const char *json, rapidjson::Document::AllocatorType &alloc)
{
    const std::string &key = path[at];
    const bool last = at + 1 == path.size();
    if (key == "*" || key == "0") {
        if (!value.IsArray())
            return;
        for (rapidjson::Value &element : value.GetArray()) {
            editAt(element, path, at + 1, json, alloc);
            if (key == "0")
                break;
        }
        return;
    }
    if (!value.IsObject())
        return;
    if (!last) {
        const auto found = value.FindMember(key.c_str());
        if (found != value.MemberEnd())
            editAt(found->value, path, at + 1, json, alloc);
        return;
    }
    // AddMember does not look for an existing key, so without this the object would hold it twice.
    value.RemoveMember(key.c_str());
    if (!json)
        return;
    rapidjson::Document replacement(&alloc);
    replacement.Parse(json);
    value.AddMember(rapidjson::Value(key.c_str(), alloc), rapidjson::Value(replacement, alloc),
                    alloc);
}

} // namespace

ServiceFault Edited(std::vector<AnswerEdit> edits)
{
    return ServiceFault::Edited([edits = std::move(edits)](const std::string &body) {
        rapidjson::Document answer;
        answer.Parse(body.c_str());
        // An answer without "response", such as a service error, passes through byte for byte.
        if (!answer.IsObject() || !answer.HasMember("response"))
            return body;
        for (const auto &[path, json] : edits)
            editAt(answer["response"], path, 0, json, answer.GetAllocator());
        rapidjson::StringBuffer text;
        rapidjson::Writer<rapidjson::StringBuffer> writer(text);
        answer.Accept(writer);
        return std::string(text.GetString());
    });
}

} // namespace torva::test
