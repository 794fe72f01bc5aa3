#include "cli/quote.h"

#include "core/hex.h"

namespace zorvanta::cli {
namespace {

using httpclient::internal::AppendHex;

bool IsScalar(char32_t r) { return r <= 0x10FFFF && !(r >= 0xD800 && r <= 0xDFFF); }

void AppendEscapedRune(std::string* out, char32_t r, char quote) {
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out->push_back('\\');
    out->push_back(static_cast<char>(r));
    return;
  }
  if (IsPrint(r)) {
    AppendRune(out, r);
    return;
  }
  switch (r) {
    case '\a':
      out->append("\\a");
      return;
    case '\b':
      out->append("\\b");
      return;
    case '\f':
      out->append("\\f");
      return;
    case '\n':
      out->append("\\n");
      return;
    case '\r':
      out->append("\\r");
      return;
    case '\t':
      out->append("\\t");
      return;
    case '\v':
      out->append("\\v");
      return;
    default:
      break;
  }
  if (r < ' ' || r == 0x7F) {
    out->append("\\x");
    AppendHex(out, r, 2);
  } else if (!IsScalar(r) || r < 0x10000) {
    out->append("\\u");
    AppendHex(out, IsScalar(r) ? r : kRuneError, 4);
  } else {
    out->append("\\U");
    AppendHex(out, r, 8);
  }
}

}  // namespace

DecodedRune DecodeRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto cont = [&](size_t i, unsigned lo = 0x80, unsigned hi = 0xBF) {
    return i < s.size() && b(i) >= lo && b(i) <= hi;
  };
  const unsigned c = b(0);
  if (c < 0x80) return {c, 1};
  if (c >= 0xC2 && c <= 0xDF && cont(1)) return {((c & 0x1F) << 6) | (b(1) & 0x3F), 2};
  unsigned lo = 0x80, hi = 0xBF;
  if (c == 0xE0) lo = 0xA0;
  if (c == 0xED) hi = 0x9F;
  if (c >= 0xE0 && c <= 0xEF && cont(1, lo, hi) && cont(2)) {
    return {((c & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F), 3};
  }
  lo = c == 0xF0 ? 0x90 : 0x80;
  hi = c == 0xF4 ? 0x8F : 0xBF;
  if (c >= 0xF0 && c <= 0xF4 && cont(1, lo, hi) && cont(2) && cont(3)) {
    return {((c & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F), 4};
  }
  return {kRuneError, 1};
}

void AppendRune(std::string* out, char32_t r) {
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

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  while (!s.empty()) {
    const DecodedRune d = DecodeRune(s);
    if (d.width == 1 && d.rune == kRuneError) {
      // A byte outside any valid sequence is shown as itself, not as U+FFFD,
      // so the message names exactly what was typed.
      out.append("\\x");
      AppendHex(&out, static_cast<unsigned char>(s[0]), 2);
    } else {
      AppendEscapedRune(&out, d.rune, '"');
    }
    s.remove_prefix(d.width);
  }
  out.push_back('"');
  return out;
}

std::string QuoteChar(unsigned char c) {
  std::string out = "'";
  AppendEscapedRune(&out, c, '\'');
  out.push_back('\'');
  return out;
}

std::string QuoteOrBackquote(std::string_view s) {
  for (std::string_view rest = s; !rest.empty();) {
    const DecodedRune d = DecodeRune(rest);
    rest.remove_prefix(d.width);
    if (d.width > 1) {
      if (d.rune == 0xFEFF) return Quote(s);  // invisible between backquotes
      continue;
    }
    if (d.rune == kRuneError || (d.rune < ' ' && d.rune != '\t') || d.rune == '`' ||
        d.rune == 0x7F) {
      return Quote(s);
    }
  }
  return "`" + std::string(s) + "`";
}

}  // namespace zorvanta::cli
