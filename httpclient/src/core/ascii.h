// Character rules for the ASCII text of the protocol: letter case, digits,
// the blanks around values, names compared without regard to case, and host
// names under a domain. Every rule looks at ASCII only and never at the
// process's locale: a byte from 0x80 up is no letter, digit or blank, and
// keeps its value through case mapping.
#pragma once

#include <string>
#include <string_view>

namespace httpclient {

constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool IsAsciiLower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool IsAsciiAlpha(char c) { return IsAsciiUpper(c) || IsAsciiLower(c); }
constexpr bool IsAsciiAlnum(char c) { return IsAsciiAlpha(c) || IsAsciiDigit(c); }

// The letter in the other case; every other byte as it is.
constexpr char AsciiToLower(char c) { return IsAsciiUpper(c) ? static_cast<char>(c + 32) : c; }
constexpr char AsciiToUpper(char c) { return IsAsciiLower(c) ? static_cast<char>(c - 32) : c; }

// `s` with its ASCII letters in lower (upper) case.
std::string AsciiLower(std::string_view s);
std::string AsciiUpper(std::string_view s);

// Equal but for the case of ASCII letters, as header names, schemes and
// content codings compare; no copy.
bool EqualFold(std::string_view a, std::string_view b);

// `s` without the spaces and tabs at its start and without the bytes of
// `trailing` at its end: the white space around a field value or a list
// element, and with " \t\r\n" also the end of a received header line.
std::string_view TrimBlank(std::string_view s, std::string_view trailing = " \t");

// Whether `host` is `domain` itself or a name under it: "api.example.com"
// is under "example.com", "badexample.com" is not, and neither is
// ".example.com", whose label before the dot is empty. Both are compared as
// written: callers pass host names already in one case.
bool IsSameOrSubdomain(std::string_view host, std::string_view domain);

}  // namespace httpclient
