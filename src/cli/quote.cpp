#include "cli/quote.h"

#include "core/hex.h"
#include "core/utf8.h"

namespace zorvanta::cli {
namespace {

using httpclient::internal::AppendHex;
using httpclient::internal::AppendRune;
using httpclient::internal::DecodedRune;
using httpclient::internal::DecodeRune;
using httpclient::internal::IsScalar;
using httpclient::internal::kRuneError;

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
