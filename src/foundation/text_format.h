#pragma once

#include <QString>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <variant>
#include <vector>

// Formatting of texts that come from outside the program (language files) with the runtime's
// pattern syntax: "%" [index ":"] ["-"] [width] ["." precision] type, and "%%" for a percent sign.
// Types: d (signed decimal), u (unsigned decimal), x (hexadecimal), s (text), in either case.
// Precision is the minimum number of digits for d, u and x and the maximum length for s; width
// pads with spaces on the left, or on the right after "-"; an index picks the argument for this
// and the following conversions.
//
// A pattern that asks for an argument that is not there, or for a number where a text was given
// (or the other way round), or that uses any other conversion, gives no result: a translation
// with a wrong placeholder must never read memory it does not own. Arguments the pattern does not
// use are ignored, so a translation may leave one out.

using FormatArg = std::variant<int64_t, QString>;

std::optional<QString> FormatChecked(const QString &pattern, std::initializer_list<FormatArg> args);
std::optional<QString> FormatChecked(const QString &pattern, const std::vector<FormatArg> &args);
