// Authentication of inner-API requests: the bearer token must be an HS256 JWT
// signed under the secret of the app whose access key is in "x-api-key", name
// that key in "access_key" and "iss", be within its validity window, and be
// issued for the app and tenant being called.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "store.h"

namespace devserver {

struct TokenPolicy {
  // Allowed clock difference between the caller and this server.
  std::chrono::seconds leeway{60};
  // Longest lifetime (exp - iat) accepted; the tool's tokens live 30 minutes.
  std::chrono::seconds max_lifetime{3600};
};

struct AuthResult {
  // 0 when the request may proceed; 401 for a missing, malformed, forged or
  // stale token or an unknown key; 403 for a genuine token that is not valid
  // for the app called; 500 when the store failed.
  int status = 0;
  // Why, for the server's log. Never holds the token, the key or the secret.
  std::string reason;
  // The app whose key made the request; filled when status is 0.
  App app;
};

// Authenticates a request for `path_app_id` carrying the "Authorization"
// header `authorization` and the "x-api-key" header `access_key`, at Unix time `now`.
AuthResult Authenticate(Store& store, std::string_view authorization, std::string_view access_key,
                        std::string_view path_app_id, int64_t now, const TokenPolicy& policy);

}  // namespace devserver
