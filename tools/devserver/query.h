// The query of a request target read as the client wrote it. The HTTP
// library's parameter map merges identical name=value pairs, so a repeated
// parameter can only be seen in the raw target.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace devserver {

// The values of every `name` parameter in the query of `target` ("/path?a=1&b=2"),
// in order, one per occurrence. Names and values are percent-decoded ('+' is a
// space), as the HTTP library decodes them; a parameter without '=' has value "".
std::vector<std::string> QueryValues(std::string_view target, std::string_view name);

}  // namespace devserver
