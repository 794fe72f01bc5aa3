// The pieces of GenerateJWTToken that the token cache reuses with its own
// clocks.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "httpclient/error.h"
#include "httpclient/jwt.h"

namespace httpclient::internal {

// The first segment of every token: base64url of {"alg":"HS256","typ":"JWT"}.
inline constexpr std::string_view kJWTHeaderSegment = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9";

// The lifetime of a token whose configuration names none: the token
// manager's ExpireTime when it is given zero or less, and what a token gets
// when its ExpireTime is under one whole second.
inline constexpr std::chrono::seconds kDefaultTokenLifetime{1800};

// The payload for `claims` issued at `now` (whole seconds, fraction dropped)
// with a fresh jti.
JWTClaims MakeJWTClaims(CustomClaims claims, std::chrono::system_clock::time_point now,
                        std::chrono::nanoseconds expireTime);

// header.payload.signature, the signature made under `key`. Fails only when
// OpenSSL cannot compute the HMAC (see HmacSha256).
Result<std::string> SignJWT(std::string_view key, const JWTClaims& claims);

}  // namespace httpclient::internal
