// Quoting of words inside error texts: between quotes, with backslash
// escapes, so that a control character in a word is seen rather than acted on.
#pragma once

#include <string>
#include <string_view>

namespace httpclient {

// Which control characters have an escape of their own.
enum class ControlNames {
  kLineAndTab,  // \n \r \t
  kC,           // \a \b \f \n \r \t \v
};

// Appends the ASCII character `c` (below 0x80) as it stands between `quote`
// characters: `quote` and '\' after a backslash, the controls `names` names
// as \n and the like, the other bytes below 0x20 and 0x7F as \xhh, and every
// other character as it is.
void AppendQuotedAscii(std::string* out, unsigned char c, char quote, ControlNames names);

// `s` between double quotes, byte by byte: each ASCII byte as
// AppendQuotedAscii writes it with \n \r \t named, every byte from 0x80 up as
// it is.
std::string QuoteAsciiControls(std::string_view s);

}  // namespace httpclient
