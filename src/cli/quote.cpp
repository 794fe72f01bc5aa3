#include "cli/quote.h"

#include "bytes/hex.h"
#include "bytes/quote.h"
#include "bytes/utf8.h"

namespace zorvanta::cli {
namespace {

using httpclient::internal::AppendHex;
using httpclient::internal::AppendRune;
using httpclient::internal::DecodedRune;
using httpclient::internal::DecodeRune;
using httpclient::internal::IsScalar;
using httpclient::internal::kRuneError;

// Beyond the library's quoting of error texts, which passes every byte from
// 0x80 up as it is, a word typed on the command line is decoded: a character
// that is not printable is written as \uhhhh or \Uhhhhhhhh and an invalid
// byte as \xhh, so that invisible characters can be told apart. The ASCII
// characters are escaped alike, with all of C's names for the controls.
void AppendEscapedRune(std::string* out, char32_t r, char quote) {
  if (r < 0x80) {
    httpclient::AppendQuotedAscii(out, static_cast<unsigned char>(r), quote,
                                  httpclient::ControlNames::kC);
  } else if (IsPrint(r)) {
    AppendRune(out, r);
  } else if (!IsScalar(r) || r < 0x10000) {
    out->append("\\u");
    AppendHex(out, IsScalar(r) ? r : kRuneError, 4);
  } else {
    out->append("\\U");
    AppendHex(out, r, 8);
  }
}

}  // namespace

std::string QuoteUtf8(std::string_view s) {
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
      if (d.rune == 0xFEFF) return QuoteUtf8(s);  // invisible between backquotes
      continue;
    }
    if (d.rune == kRuneError || (d.rune < ' ' && d.rune != '\t') || d.rune == '`' ||
        d.rune == 0x7F) {
      return QuoteUtf8(s);
    }
  }
  return "`" + std::string(s) + "`";
}

}  // namespace zorvanta::cli
