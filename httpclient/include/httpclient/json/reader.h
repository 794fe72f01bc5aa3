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
// - Member names match the field keys as Go's encoding/json matches them: the
//   field of exactly that key, else the first whose key is the same under
//   Unicode simple case folding (the Kelvin sign matches "k", a dotless i does
//   not match "i"). Keys are ASCII. Members without a field are ignored, and
//   of members that fill the same field the last one wins.
// - A null member leaves its field untouched.
// - A member whose value has the wrong type leaves its field untouched and
//   makes Decode fail, while the other members are still filled in.
// - Bytes that are not valid UTF-8 inside strings read as U+FFFD, and so does
//   an escaped surrogate that is not one half of a pair (\ud800 alone).
// - A number, of any size, is a value like another: one beyond the range of a
//   double fails nothing unless its field wants a string.
// - Nothing may follow the value but white space, a NUL byte included.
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
    kRaw,     // any JSON value, kept as the bytes it was written with ("null" for null)
  };

  Field(std::string_view key, std::string* target, Kind kind = Kind::kString)
      : key(key), target(target), kind(kind) {}

  std::string_view key;
  std::string* target;
  Kind kind;
};

Error Decode(std::string_view text, const std::vector<Field>& fields);

}  // namespace httpclient::json
