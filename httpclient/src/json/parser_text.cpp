#include "json/parser_text.h"

#include <charconv>
#include <system_error>

#include "bytes/hex.h"
#include "bytes/utf8.h"
#include "core/ascii.h"

namespace httpclient::json::internal {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The code unit of the escape \uXXXX at s[i], or -1 when there is none.
int EscapedUnit(std::string_view s, size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int unit = 0;
  for (size_t k = 2; k < 6; ++k) {
    const int v = httpclient::internal::HexValue(s[i + k]);
    if (v < 0) return -1;
    unit = unit * 16 + v;
  }
  return unit;
}

bool IsHighSurrogate(int u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(int u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Copies the string that opens at s[i] and returns the index after it (the
// end of `s` for a string that never closes: the parser refuses that).
size_t CopyString(std::string_view s, size_t i, std::string* out) {
  out->push_back('"');
  ++i;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '"') {
      out->push_back('"');
      return i + 1;
    }
    if (c == '\\') {
      const int unit = EscapedUnit(s, i);
      if (IsHighSurrogate(unit) && IsLowSurrogate(EscapedUnit(s, i + 6))) {
        out->append(s.substr(i, 12));
        i += 12;
      } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
        // What follows a lone high surrogate is read on its own, as Go does.
        out->append("\\ufffd");
        i += 6;
      } else {
        // Any other escape, well-formed or not, is the parser's to judge.
        const size_t n = unit >= 0 ? 6 : 2;
        out->append(s.substr(i, n));
        i += n;
      }
      continue;
    }
    const size_t n = httpclient::internal::ValidSequenceLength(s, i);
    if (n == 0) {
      out->append(kReplacement);
      ++i;
    } else {
      out->append(s.substr(i, n));
      i += n;
    }
  }
  return i;
}

// Whether `s` is exactly one number as JSON writes it:
// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsJSONNumber(std::string_view s) {
  size_t i = 0;
  const auto digits = [&] {
    const size_t start = i;
    while (i < s.size() && IsAsciiDigit(s[i])) ++i;
    return i > start;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

// Copies the number that starts at s[i] and returns the index after it.
size_t CopyNumber(std::string_view s, size_t i, std::string* out) {
  size_t end = i;
  while (end < s.size() && (IsAsciiDigit(s[end]) || s[end] == '-' || s[end] == '+' ||
                            s[end] == '.' || s[end] == 'e' || s[end] == 'E')) {
    ++end;
  }
  const std::string_view number = s.substr(i, end - i);
  double value = 0;
  // Out of range either way: past the largest double (which the parser
  // refuses) or below the smallest (which it reads as 0 anyway).
  if (IsJSONNumber(number) &&
      std::from_chars(number.data(), number.data() + number.size(), value).ec ==
          std::errc::result_out_of_range) {
    out->push_back('0');
  } else {
    out->append(number);
  }
  return end;
}

}  // namespace

ParserText PrepareForParser(std::string_view document) {
  const std::string_view s = document;
  ParserText p;
  p.text.reserve(s.size());
  size_t depth = 0;
  bool top_is_object = false;
  bool value_next = false;  // a top-level member's value starts at the next token
  size_t value_start = std::string_view::npos;
  const auto end_value = [&](size_t end) {
    while (end > value_start && IsSpace(s[end - 1])) --end;
    p.members.push_back(s.substr(value_start, end - value_start));
    value_start = std::string_view::npos;
  };
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (value_next && !IsSpace(c)) {
      value_start = i;
      value_next = false;
    }
    if (c == '"') {
      i = CopyString(s, i, &p.text);
      continue;
    }
    if (c == '-' || IsAsciiDigit(c)) {
      i = CopyNumber(s, i, &p.text);
      continue;
    }
    switch (c) {
      case '{':
      case '[':
        if (depth == 0) top_is_object = c == '{';
        ++depth;
        break;
      case '}':
      case ']':
        if (depth == 1 && value_start != std::string_view::npos) end_value(i);
        if (depth > 0) --depth;
        break;
      case ',':
        if (depth == 1 && value_start != std::string_view::npos) end_value(i);
        break;
      case ':':
        if (depth == 1 && top_is_object) value_next = true;
        break;
      default:
        break;
    }
    p.text.push_back(c);
    ++i;
  }
  return p;
}

}  // namespace httpclient::json::internal
