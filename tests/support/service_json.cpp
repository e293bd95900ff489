/*
 * Turns request text into numbers and lists, and writes users and groups as JSON objects. IdList
 * relies on ToInt giving 0 for what is no number, so 0 cannot serve as an id here. The object
 * writers close what they open, so they can be called inside a larger document.
 */
#include "service_json.h"

#include <cstdlib>

namespace torva::test::service_json
{

int64_t ToInt(const std::string &text)
{
    char *end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // The whole text must be consumed: "12a" and "" give 0, while "-5" gives -5.
    return end && *end == '\0' && !text.empty() ? int64_t(value) : 0;
}

// "5, 7,x,0" gives 5 and 7.
std::vector<int64_t> IdList(const std::string &text)
{
    std::vector<int64_t> ids;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos)
            end = text.size();
        std::string part = text.substr(start, end - start);
        part.erase(0, part.find_first_not_of(' '));
        if (const int64_t id = ToInt(part))
            ids.push_back(id);
        start = end + 1;
    }
    return ids;
}

std::vector<std::string> Split(const std::string &text, char separator)
{
    // A trailing separator adds no empty part, but an inner one does: "a,,b," gives "a", "" and
    // "b".
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos)
            end = text.size();
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

void String(Writer &w, const std::string &text)
{
    // Passing the length keeps text with zero bytes whole.
    w.String(text.c_str(), rapidjson::SizeType(text.size()));
}

void WriteUser(Writer &w, const ServiceUser &user, int64_t invitedBy)
{
    w.StartObject();
    w.Key("id");
    w.Int64(user.Id);
    w.Key("first_name");
    String(w, user.FirstName);
    w.Key("last_name");
    String(w, user.LastName);
    w.Key("sex");
    w.Int(user.Sex);
    w.Key("photo_100");
    String(w, user.Photo);
    w.Key("friend_status");
    w.Int(0);
    if (invitedBy) {
        w.Key("invited_by");
        w.Int64(invitedBy);
    }
    w.EndObject();
}

void WriteGroup(Writer &w, const ServiceUser &group)
{
    w.StartObject();
    w.Key("id");
    // Groups are held under negative ids: -25 is written as 25 and "club25".
    w.Int64(-group.Id);
    w.Key("name");
    String(w, group.FirstName);
    w.Key("screen_name");
    String(w, "club" + std::to_string(-group.Id));
    w.Key("photo_100");
    String(w, group.Photo);
    w.EndObject();
}

} // namespace torva::test::service_json
