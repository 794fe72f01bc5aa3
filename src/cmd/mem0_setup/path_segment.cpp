/*
 * Percent-encodes text byte by byte, so a multi-byte UTF-8 character becomes one %XX group per
 * byte.
 */
#include "cmd/mem0_setup/path_segment.h"

#include "core/hex.h"

namespace zorvanta::cmd::mem0_setup {

std::string EscapePathSegment(std::string_view text) {
  // The loop below passes dots through, so these two must be caught first.
  if (text == "." || text == "..") return text.size() == 1 ? "%2E" : "%2E%2E";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      // High four bits first: '/' is 0x2F and gives %2F.
      out.push_back(httpclient::internal::kUpperHexDigits[c >> 4]);
      out.push_back(httpclient::internal::kUpperHexDigits[c & 15]);
    }
  }
  return out;
}

}  // namespace zorvanta::cmd::mem0_setup
