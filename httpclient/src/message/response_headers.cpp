/*
 * Looks up response headers by EqualFold; the first match wins, and only Has tells a missing
 * header from an empty one.
 */
#include "httpclient/response.h"

#include "core/ascii.h"

namespace httpclient {

std::string ResponseHeaders::Get(std::string_view name) const {
  for (const auto& [k, v] : entries) {
    if (EqualFold(k, name)) return v;
  }
  return "";
}

bool ResponseHeaders::Has(std::string_view name) const {
  for (const auto& [k, v] : entries) {
    if (EqualFold(k, name)) return true;
  }
  return false;
}

}  // namespace httpclient
