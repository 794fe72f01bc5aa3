// UTF-8 validity, decoding and encoding, as the JSON reader and writer, the
// escaping of shown text and the command line's texts see it, and the classes
// of characters they treat apart.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace httpclient::internal {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when the byte at
// s[i] does not start one (overlong forms, surrogates and code points above
// U+10FFFF are invalid; so is a sequence cut short by the end of `s`).
inline size_t ValidSequenceLength(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const auto cont = [&](size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
    return i + k < s.size() && b(k) >= lo && b(k) <= hi;
  };
  const unsigned c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

// The code point of the valid sequence of `n` bytes (ValidSequenceLength's
// answer) starting at s[i].
inline char32_t CodePointAt(std::string_view s, size_t i, size_t n) {
  const auto b = [&](size_t k) {
    return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]));
  };
  if (n == 1) return b(0);
  char32_t cp = b(0) & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (b(k) & 0x3F);
  return cp;
}

// U+FFFD, the replacement character: what an invalid byte decodes to.
inline constexpr char32_t kRuneError = 0xFFFD;

// One decoded UTF-8 sequence. An empty input gives {kRuneError, 0}; a byte
// that does not start a valid sequence (ValidSequenceLength is 0) gives
// {kRuneError, 1}.
struct DecodedRune {
  char32_t rune;
  size_t width;
};

// The first character of `s`.
inline DecodedRune DecodeRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  const size_t n = ValidSequenceLength(s, 0);
  if (n == 0) return {kRuneError, 1};
  return {CodePointAt(s, 0, n), n};
}

// Whether `r` is a Unicode scalar value (no surrogate, at most U+10FFFF).
inline bool IsScalar(char32_t r) { return r <= 0x10FFFF && !(r >= 0xD800 && r <= 0xDFFF); }

// Appends the UTF-8 encoding of `r` (U+FFFD for a value that is no scalar).
inline void AppendRune(std::string* out, char32_t r) {
  if (!IsScalar(r)) r = kRuneError;
  if (r < 0x80) {
    out->push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (r >> 6)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (r >> 12)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (r >> 18)));
    out->push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

// Whether IsSpace counts the line feed: a reader that skips white space only
// within a line stops at it.
enum class LineFeed { kIsSpace, kIsNotSpace };

// Whether `r` is white space: the ASCII spaces \t \v \f \r and ' ' (and \n,
// as `line_feed` says), U+0085, U+00A0, the Unicode space separators and the
// line and paragraph separators.
inline bool IsSpace(char32_t r, LineFeed line_feed) {
  switch (r) {
    case '\n':
      return line_feed == LineFeed::kIsSpace;
    case '\t':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Characters that are valid text but that a terminal does not show as they
// are: the C1 controls (U+0080-U+009F, some terminals act on them as on ESC
// sequences), the bidirectional controls, which reorder what follows them on
// the line, and the line and paragraph separators. Whatever shows text from
// outside, and the JSON writer, writes them as \u escapes.
inline bool IsHiddenControl(char32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
         (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace httpclient::internal
