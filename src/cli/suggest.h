// Suggestions for a mistyped command word.
#pragma once

#include <cstddef>
#include <string_view>

namespace zorvanta::cli {

// A command is suggested when its lower-cased name is at most this many edits
// away from the lower-cased word, or begins with it.
inline constexpr size_t kSuggestionDistance = 2;

// The Levenshtein distance between `a` and `b`, byte by byte: insertions,
// deletions and substitutions of single bytes, each costing 1.
size_t EditDistance(std::string_view a, std::string_view b);

}  // namespace zorvanta::cli
