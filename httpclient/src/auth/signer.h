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

// The wall clock in whole Unix seconds, the fraction dropped. It is read as
// seconds: system_clock's count of nanoseconds runs out in April 2262, after
// which its times wrap to 1677.
std::chrono::sys_seconds WallClockSeconds();

// The payload for `claims` issued at `issuedAt` with a fresh jti. Fails, with
// "sign token: expiry time out of range", only for an issue time so near the
// end of the 64-bit range that "exp" cannot be written.
Result<JWTClaims> MakeJWTClaims(CustomClaims claims, std::chrono::sys_seconds issuedAt,
                                std::chrono::nanoseconds expireTime);

// header.payload.signature, the signature made under `key`. Fails only when
// OpenSSL cannot compute the HMAC (see HmacSha256).
Result<std::string> SignJWT(std::string_view key, const JWTClaims& claims);

}  // namespace httpclient::internal
