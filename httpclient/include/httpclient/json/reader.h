// Decoding a JSON document into a record described by a table of fields.
//
//   std::string status, message;
//   Error err = json::Decode(body, {{"status_code", &status}, {"error_msg", &message}});
//
// The rules, the same for every record:
// - The text must hold exactly one JSON value; anything else fills nothing
//   and fails, the empty text included.
// - A top-level null succeeds and fills nothing; any other value that is not
//   an object fails and fills nothing.
// - Member names match the field keys without regard to letter case; members
//   without a field are ignored; when a name occurs twice the later one wins.
// - A null member leaves its field untouched.
// - A member whose value has the wrong type leaves its field untouched and
//   makes Decode fail, while the other members are still filled in.
// - Bytes that are not valid UTF-8 inside strings read as U+FFFD.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "httpclient/error.h"

namespace httpclient::json {

// One member of a record.
struct Field {
  enum class Kind {
    kString,  // a JSON string
    kRaw,     // any JSON value, kept as compact JSON text ("null" for null)
  };

  Field(std::string_view key, std::string* target, Kind kind = Kind::kString)
      : key(key), target(target), kind(kind) {}

  std::string_view key;
  std::string* target;
  Kind kind;
};

Error Decode(std::string_view text, const std::vector<Field>& fields);

}  // namespace httpclient::json
