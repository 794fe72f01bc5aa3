#include "cli/text.h"

#include <locale.h>
#include <wctype.h>

#include "bytes/utf8.h"

namespace zorvanta::cli {
namespace {

using httpclient::internal::AppendRune;
using httpclient::internal::DecodedRune;
using httpclient::internal::DecodeRune;
using httpclient::internal::IsSpace;
using httpclient::internal::kRuneError;
using httpclient::internal::LineFeed;

// The C.UTF-8 character classes, for case folding beyond ASCII without
// touching the process-wide locale. Null when the locale is unavailable; then
// only ASCII letters fold.
locale_t Utf8Locale() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  return loc;
}

char32_t ToLowerRune(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + ('a' - 'A') : r;
  locale_t loc = Utf8Locale();
  if (loc == nullptr) return r;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(r), loc));
}

}  // namespace

std::string TrimRightSpace(std::string_view s) {
  size_t end = 0;  // just past the last non-space character
  for (size_t i = 0; i < s.size();) {
    const DecodedRune d = DecodeRune(s.substr(i));
    const bool invalid = d.width == 1 && d.rune == kRuneError;
    i += d.width;
    // An invalid byte counts as text, so it and the spaces before it stay: 'a', ' ', 0xFF, ' '
    // keeps three bytes.
    if (invalid || !IsSpace(d.rune, LineFeed::kIsSpace)) end = i;
  }
  return std::string(s.substr(0, end));
}

std::string PadRight(std::string_view s, size_t width) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++count) i += DecodeRune(s.substr(i)).width;
  std::string out(s);
  // Without this test the unsigned subtraction would wrap for text longer than width.
  if (count < width) out.append(width - count, ' ');
  return out;
}

std::string ToLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const DecodedRune d = DecodeRune(s);
    AppendRune(&out, ToLowerRune(d.rune));
    s.remove_prefix(d.width);
  }
  return out;
}

}  // namespace zorvanta::cli
