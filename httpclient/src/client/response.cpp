/*
 * Looks up response headers by a linear scan that ignores ASCII letter case, so the first stored
 * entry wins when a name repeats.
 */
#include "httpclient/response.h"

namespace httpclient {
namespace {

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::string ResponseHeaders::Get(std::string_view name) const {
  for (const auto& [k, v] : entries_) {
    if (EqualFold(k, name)) return v;
  }
  // An absent header and one with an empty value look alike here; Has tells them apart.
  return "";
}

bool ResponseHeaders::Has(std::string_view name) const {
  for (const auto& [k, v] : entries_) {
    if (EqualFold(k, name)) return true;
  }
  return false;
}

}  // namespace httpclient
