/*
 * Finds and removes header fields by name, compared with EqualFold. Get relies on Find, so both
 * see the first field of that name, while Del drops every one.
 */
#include "httpclient/header_fields.h"

#include <algorithm>

#include "core/ascii.h"

namespace httpclient {

// Null means no such field, which Get cannot tell from an empty value.
const std::string* HeaderFields::Find(std::string_view name) const {
  const auto it = std::find_if(fields.begin(), fields.end(),
                               [name](const Field& f) { return EqualFold(f.first, name); });
  return it == fields.end() ? nullptr : &it->second;
}

void HeaderFields::Del(std::string_view name) {
  std::erase_if(fields, [name](const Field& f) { return EqualFold(f.first, name); });
}

std::string HeaderFields::Get(std::string_view name) const {
  const std::string* value = Find(name);
  return value == nullptr ? std::string() : *value;
}

}  // namespace httpclient
