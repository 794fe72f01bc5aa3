// Rules for request lines and header fields shared by the client and its
// transport: method tokens, canonical header names, field validity and the
// headers that carry credentials. Names compare as EqualFold (core/ascii.h)
// has them.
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

// Headers that carry credentials: Authorization, Proxy-Authorization,
// WWW-Authenticate, Cookie, Cookie2 and X-Api-Key, in any letter case. They
// stay with their host when a redirect leaves it, and are never shown.
bool IsCredentialHeader(std::string_view name);

// Whether `headers` has an entry named `name` in any letter case.
bool HasHeader(const std::map<std::string, std::string>& headers, std::string_view name);

// Sets `name` to `value` in `headers`, dropping every entry whose name differs
// from it only in letter case: a request carries one header per name, and of
// two spellings in a map the one that sorts last would win, so the value
// being set must be the only one.
void SetHeader(std::map<std::string, std::string>& headers, const std::string& name,
               std::string value);

}  // namespace httpclient
