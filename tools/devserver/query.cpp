/*
 * Cuts the raw query at '&' and each piece at its first '=' before decoding either side, so an
 * escaped %26 or %3D stays inside its name or value instead of acting as a separator.
 */
#include "query.h"

namespace devserver {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A malformed escape is kept as written, as the HTTP library keeps it.
std::string Decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 &&
               HexValue(s[i + 2]) >= 0) {
      // "%2B" gives 2 * 16 + 11 = 43, a literal '+', which is not looked at again and so never
      // becomes a space.
      out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> QueryValues(std::string_view target, std::string_view name) {
  std::vector<std::string> values;
  const size_t q = target.find('?');
  if (q == std::string_view::npos) return values;
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    const size_t eq = piece.find('=');
    // Without '=', eq is npos and the whole piece is the name.
    if (Decode(piece.substr(0, eq)) != name) continue;
    values.push_back(eq == std::string_view::npos ? std::string() : Decode(piece.substr(eq + 1)));
  }
  return values;
}

}  // namespace devserver
