#include "httpclient/header_fields.h"

#include <algorithm>

#include "core/ascii.h"

namespace httpclient {

HeaderFields::const_iterator HeaderFields::find(std::string_view name) const {
  return std::find_if(fields.begin(), fields.end(),
                      [name](const Field& f) { return EqualFold(f.first, name); });
}

void HeaderFields::Del(std::string_view name) {
  std::erase_if(fields, [name](const Field& f) { return EqualFold(f.first, name); });
}

std::string HeaderFields::Get(std::string_view name) const {
  const auto it = find(name);
  return it == fields.end() ? std::string() : it->second;
}

bool HeaderFields::Has(std::string_view name) const { return find(name) != fields.end(); }

}  // namespace httpclient
