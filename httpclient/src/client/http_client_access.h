// HttpClient's internal operations, for the library's own parts and its
// tests: what the public header keeps private.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "httpclient/client.h"

namespace httpclient::internal {

struct HttpClientAccess {
  static Result<std::string> buildURL(const HttpClient& c, const std::string& url,
                                      const ParamMap* params) {
    return c.buildURL(url, params);
  }
  static void setJSONBody(RequestConfig& config, const json::Value* body) {
    HttpClient::setJSONBody(config, body);
  }
  // Do on a record that nobody reads after the call.
  static HttpResult doOwnRecord(HttpClient& c, const Context& ctx, RequestConfig& config) {
    return c.send(ctx, config, /*ownRecord=*/true);
  }
  // The schemes the client's requests may use (absent: any), constant once
  // NewHttpClient has returned.
  static const std::optional<std::vector<std::string>>& allowedProtocols(const HttpClient& c) {
    return c.security.AllowedProtocols;
  }
};

}  // namespace httpclient::internal
