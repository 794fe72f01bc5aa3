// An HTTP response as Do hands it back: status, headers, declared length and
// a body stream. The body is read from the network as the caller pulls it;
// the caller owns the response and closes its body.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "httpclient/error.h"
#include "httpclient/header_fields.h"
#include "httpclient/io.h"

namespace httpclient {

// The request that produced a response (after redirects, the last one).
struct RequestInfo {
  std::string Method;
  std::string URL;   // the full address
  std::string Path;  // its path only: no scheme, host or query
  // The headers the caller's request carried, as they went out on its first
  // hop (credentials included: for masking them in what a server echoes).
  HeaderFields Header;
};

struct Response {
  int StatusCode = 0;
  std::string Status;                    // "404 Not Found"
  HeaderFields Header;                   // in arrival order
  std::optional<int64_t> ContentLength;  // none when the response declares no length
  std::shared_ptr<Body> body;            // null only when there is no body stream at all
  RequestInfo Request;
};

// What Do returns: a response, an error, both or neither.
struct HttpResult {
  std::shared_ptr<Response> response;
  Error err;
};

}  // namespace httpclient
