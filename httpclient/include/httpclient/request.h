// RequestConfig: one request as the client sends it, and as every request
// interceptor sees and may change it before it goes out.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "httpclient/io.h"
#include "httpclient/platform.h"

namespace httpclient {

using HeaderMap = std::map<std::string, std::string>;
using ParamMap = std::map<std::string, std::string>;

// One request. HttpClient::Do changes the record it is given (header merge,
// interceptors).
struct RequestConfig {
  std::string URL;     // absolute, or a path joined to the base URL
  std::string Method;  // empty means GET; sent as written
  std::optional<HeaderMap> Headers;
  std::shared_ptr<Reader> Body;                        // shared with copies of the record
  std::optional<ParamMap> Params;                      // set on the address's query
  std::chrono::nanoseconds Timeout{0};                 // zero or less: the client's default
  std::shared_ptr<const PlatformClaims> PlatformAuth;  // per-request identity overrides
};

}  // namespace httpclient
