/*
 * Compares, trims and case-maps protocol text byte by byte: case mapping returns new strings,
 * while trimming only narrows the caller's view, so the bytes behind it must outlive the result.
 */
#include "core/ascii.h"

namespace httpclient {

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiToLower(c);
  return out;
}

std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiToUpper(c);
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  // Case mapping never changes the length, so unequal sizes settle the answer.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiToLower(a[i]) != AsciiToLower(b[i])) return false;
  }
  return true;
}

std::string_view TrimBlank(std::string_view s, std::string_view trailing) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && trailing.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  // With " \t\r\n" as `trailing`, "\ta\r\n" gives "a"; a leading \r would stay.
  return s;
}

bool IsSameOrSubdomain(std::string_view host, std::string_view domain) {
  if (host.size() == domain.size()) return host == domain;
  // At least one byte of a label, then the dot, then the domain.
  return host.size() > domain.size() + 1 && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

}  // namespace httpclient
