/*
 * Quotes words for error texts: QuoteAsciiControls passes each byte below 0x80 to
 * AppendQuotedAscii, which appends the first form that fits and returns.
 */
#include "bytes/quote.h"

#include "bytes/hex.h"

namespace httpclient {

void AppendQuotedAscii(std::string* out, unsigned char c, char quote, ControlNames names) {
  if (c == static_cast<unsigned char>(quote) || c == '\\') {
    out->push_back('\\');
    out->push_back(static_cast<char>(c));
    return;
  }
  if (c >= 0x20 && c != 0x7F) {
    out->push_back(static_cast<char>(c));
    return;
  }
  // The controls with a name of their own, and the letters that name them.
  const bool c_names = names == ControlNames::kC;
  // Both strings must keep the same order: with kC, \r is found at index 4, where the letters hold
  // 'r'.
  const std::string_view controls = c_names ? "\a\b\f\n\r\t\v" : "\n\r\t";
  const std::string_view letters = c_names ? "abfnrtv" : "nrt";
  if (const size_t at = controls.find(static_cast<char>(c)); at != std::string_view::npos) {
    out->push_back('\\');
    out->push_back(letters[at]);
    return;
  }
  // Under kLineAndTab, 0x07 has no letter and becomes \x07.
  out->append("\\x");
  internal::AppendHex(out, c, 2);
}

std::string QuoteAsciiControls(std::string_view s) {
  std::string out = "\"";
  for (const char ch : s) {
    // Where char is signed, bytes from 0x80 up would otherwise compare as negative and be taken
    // for ASCII.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      AppendQuotedAscii(&out, c, '"', ControlNames::kLineAndTab);
    } else {
      out.push_back(ch);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace httpclient
