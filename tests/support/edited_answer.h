#pragma once

#include "service_double.h"

#include <string>
#include <utility>
#include <vector>

namespace torva::test
{

// One member of an answer and what it becomes. The path names it by the keys from "response"
// down, "*" for every element of an array and "0" for its first; the member at its end is set to
// the JSON text, or taken out when that is null.
using AnswerEdit = std::pair<std::vector<std::string>, const char *>;

// The service's own answer with members put in place of what it could not make, as its
// procedures put false for a part that failed, or taken out.
ServiceFault Edited(std::vector<AnswerEdit> edits);

// For a test whose every answer of a method is edited the same way: the same answer comes back
// for as long as the program asks.
constexpr int kEveryTime = 1000;

} // namespace torva::test
