// One request of the client, start to end: checked and made ready to go out
// (headers, body, content coding), sent with its redirects followed, its
// failure reported as "<Method> \"<address>\": <cause>".
#pragma once

#include <memory>
#include <string>

#include "httpclient/context.h"
#include "httpclient/error.h"
#include "httpclient/io.h"
#include "httpclient/response.h"
#include "transport/transport.h"

namespace httpclient {

struct RoundTripRequest {
  Context ctx = Context::Background();  // ends the exchange, also while the body is being read
  std::string method;                   // sent as written
  std::string url;                      // absolute http or https address
  HeaderFields headers;                 // in the order they go out, names as written
  std::shared_ptr<Reader> body;         // may be null
  bool refuse_https_to_http = false;    // a redirect from https to http fails the request
};

struct RoundTripResult {
  // The final response, its body streaming from the network (closing the
  // body ends the exchange); null on failure.
  std::shared_ptr<Response> response;
  // "<Method> \"<address>\": <cause>" when no response came back, with the
  // cause, which carries the failure's kind, reachable through err.Cause().
  Error err;
};

// Sends `req` through `transport` and returns once the final response's
// headers have arrived, or with the failure. The request's headers go out on
// its first hop and then into the response (Response::Request), moved rather
// than copied. Safe to call from many threads.
RoundTripResult RoundTrip(Transport& transport, RoundTripRequest req);

}  // namespace httpclient
