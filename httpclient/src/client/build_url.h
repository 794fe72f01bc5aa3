// The final address of a request, as HttpClient::buildURL makes it from the
// client's base URL and allowed protocols. A free function so that the API
// client's debug dump shows the address the same way from copies of the two
// settings instead of holding on to the client.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "httpclient/error.h"
#include "httpclient/request.h"

namespace httpclient::internal {

// `url` joined to `base_url` unless it starts with "http://" or "https://"
// (or the base is empty), checked against `allowed` (absent or empty: any
// scheme), with `params` set on its query.
Result<std::string> BuildURL(const std::string& base_url,
                             const std::optional<std::vector<std::string>>& allowed,
                             const std::string& url, const ParamMap* params);

}  // namespace httpclient::internal
