// Hexadecimal digits, for the escapes of shown text, of JSON and of URLs and
// for UUIDs.
#pragma once

#include <cstdint>
#include <string>

namespace httpclient::internal {

inline constexpr char kLowerHexDigits[] = "0123456789abcdef";
inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

// Appends the lowest `digits` hexadecimal digits of `v` in lower case, the
// most significant first (AppendHex(out, 0x7f, 4) appends "007f").
inline void AppendHex(std::string* out, uint32_t v, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out->push_back(kLowerHexDigits[(v >> shift) & 0xF]);
  }
}

// The value of one hexadecimal digit in either case, or -1 for any other byte.
inline constexpr int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace httpclient::internal
