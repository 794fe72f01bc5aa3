// Small text helpers shared by the help screens and the suggestions.
#pragma once

#include <string>
#include <string_view>

namespace zorvanta::cli {

// `s` without its trailing white space: the ASCII spaces \t \n \v \f \r and
// ' ', U+0085, U+00A0 and the Unicode space separators, line and paragraph
// separators.
std::string TrimRightSpace(std::string_view s);

// `s` padded with spaces on the right to `width` characters (counted as code
// points, invalid bytes one each); longer text stays as it is.
std::string PadRight(std::string_view s, size_t width);

// Lower-case `s`, folded code point by code point; an invalid byte becomes
// U+FFFD.
std::string ToLower(std::string_view s);

}  // namespace zorvanta::cli
