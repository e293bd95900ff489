#pragma once

#include "service_double.h"

#include <cstdint>
#include <string>
#include <vector>

// How the service double reads its requests' values and writes the service's objects.
namespace torva::test::service_json
{

using Writer = ServiceDouble::Writer;

// A decimal number; 0 for anything else.
int64_t ToInt(const std::string &text);
// The numbers of a comma-separated list, zeros and words left out.
std::vector<int64_t> IdList(const std::string &text);
std::vector<std::string> Split(const std::string &text, char separator);

template <class Fill> std::string BuildJson(Fill fill)
{
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    fill(w);
    return buffer.GetString();
}

void String(Writer &w, const std::string &text);
// A user object as users.get gives it; invitedBy for a chat member.
void WriteUser(Writer &w, const ServiceUser &user, int64_t invitedBy = 0);
// A community object as groups.getById gives it.
void WriteGroup(Writer &w, const ServiceUser &group);

} // namespace torva::test::service_json
