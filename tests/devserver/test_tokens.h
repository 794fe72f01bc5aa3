// Tokens for talking to the dev server in tests. Well-formed tokens are signed
// by libjwt, an implementation independent of both the tool's signer and the
// server's checks; tokens libjwt will not write (an odd "alg" spelling, a
// tampered payload) are put together by hand with OpenSSL's HMAC.
#pragma once

#include <jwt.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace devservertest {

// The claims the tool puts in its tokens for `access_key` (format
// "<tenant>_<app>_<env>"), issued at `now` for 30 minutes.
nlohmann::json ToolClaims(const std::string& access_key, int64_t tenant_id,
                          const std::string& app_id, int64_t now);

// `claims` signed by libjwt with `alg` under `secret` (JWT_ALG_NONE: unsigned).
std::string SignWithLibjwt(const nlohmann::json& claims, const std::string& secret,
                           jwt_alg_t alg = JWT_ALG_HS256);

// base64url(header_json) "." base64url(payload_json) "." HMAC-SHA256 under `secret`.
std::string SignRaw(const std::string& header_json, const std::string& payload_json,
                    const std::string& secret);

std::string Base64Url(const std::string& bytes);

}  // namespace devservertest
