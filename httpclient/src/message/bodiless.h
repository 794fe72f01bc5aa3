// Responses that have no body by their request's method or their status.
#pragma once

#include <string_view>

#include "httpclient/response.h"

namespace httpclient {

// The answer to a HEAD, an interim 1xx, a 204 No Content and a 304 Not
// Modified carry no body, whatever length they declare: their Content-Length
// describes a body that is never sent (a HEAD's is that of the GET), so no
// limit on the body's size applies to them.
inline bool IsBodiless(std::string_view method, int status) {
  return method == "HEAD" || (status >= 100 && status < 200) || status == 204 || status == 304;
}

inline bool IsBodiless(const Response& r) { return IsBodiless(r.Request.Method, r.StatusCode); }

}  // namespace httpclient
