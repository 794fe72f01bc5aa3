// An HTTP response as Do hands it back: status, headers, declared length and
// a body stream. The body is read from the network as the caller pulls it;
// the caller owns the response and closes its body.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "httpclient/error.h"
#include "httpclient/io.h"

namespace httpclient {

// Response headers in arrival order. Get ignores letter case and returns the
// first value, or "" when the header is absent.
class ResponseHeaders {
 public:
  void Add(std::string name, std::string value) {
    entries.emplace_back(std::move(name), std::move(value));
  }
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& All() const { return entries; }

 private:
  std::vector<std::pair<std::string, std::string>> entries;
};

// The request that produced a response (after redirects, the last one).
struct RequestInfo {
  std::string Method;
  std::string URL;   // the full address
  std::string Path;  // its path only: no scheme, host or query
  // The headers the caller's request carried, as they went out on its first
  // hop (credentials included: for masking them in what a server echoes).
  std::vector<std::pair<std::string, std::string>> Header;
};

struct Response {
  int StatusCode = 0;
  std::string Status;  // "404 Not Found"
  ResponseHeaders Header;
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
