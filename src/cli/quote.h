// Quoting of user-typed words inside command-line messages. A word is shown
// between double quotes with backslash escapes, so that control characters,
// invalid UTF-8 and invisible characters can be seen and told apart.
#pragma once

#include <string>
#include <string_view>

namespace zorvanta::cli {

// Whether `r` is a letter, mark, number, punctuation, symbol or the ASCII space.
bool IsPrint(char32_t r);

// `s`, read as UTF-8, between double quotes: '"' and '\' backslashed,
// printable characters as they are, \a \b \f \n \r \t \v by name, other
// bytes below 0x20, 0x7f and invalid UTF-8 bytes as \xhh, other unprintable
// characters as \uhhhh or \Uhhhhhhhh.
std::string QuoteUtf8(std::string_view s);

// The byte `c`, read as the code point of the same value, between single
// quotes with the escapes of QuoteUtf8 ('\'' instead of '"').
std::string QuoteChar(unsigned char c);

// `s` between backquotes when it can stand there (valid UTF-8, no backquote,
// no control character other than tab, no byte-order mark), else QuoteUtf8(s).
std::string QuoteOrBackquote(std::string_view s);

}  // namespace zorvanta::cli
