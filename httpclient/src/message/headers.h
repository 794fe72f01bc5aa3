// Rules for request lines and header fields shared by the client and its
// transport: method tokens, canonical header names, field validity, and the
// one case-insensitive comparison of names that the library uses, and the
// trimming of the white space around values.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace httpclient {

// True when `s` is a non-empty HTTP token (a valid method or header name).
bool IsToken(std::string_view s);

// "x-api-key" -> "X-Api-Key": the first letter and every letter after a
// hyphen upper case, the rest lower case. Names that are not tokens are
// returned unchanged.
std::string CanonicalHeaderKey(std::string_view name);

// False when `value` holds a control character other than tab (a line break
// in a value would let it smuggle further header lines).
bool IsValidHeaderValue(std::string_view value);

// `s` without the spaces and tabs at its start and without the bytes of
// `trailing` at its end: the white space around a field value or a list
// element, and with " \t\r\n" also the end of a received header line.
std::string_view TrimBlank(std::string_view s, std::string_view trailing = " \t");

// Lower-cases ASCII letters.
std::string AsciiLower(std::string_view s);

// Equal but for the case of ASCII letters, as header names compare; no copy.
bool EqualFold(std::string_view a, std::string_view b);

// Headers that carry credentials: Authorization, Proxy-Authorization,
// WWW-Authenticate, Cookie, Cookie2 and X-Api-Key, in any letter case. They
// stay with their host when a redirect leaves it, and are never shown.
bool IsCredentialHeader(std::string_view name);

// Sets `name` to `value` in `headers`, dropping every entry whose name differs
// from it only in letter case: a request carries one header per name, and of
// two spellings in a map the one that sorts last would win, so the value
// being set must be the only one.
void SetHeader(std::map<std::string, std::string>& headers, const std::string& name,
               std::string value);

}  // namespace httpclient
