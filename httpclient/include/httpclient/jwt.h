// HS256 JSON Web Tokens for the platform: the signer and its settings.
//
//   auto [token, err] = httpclient::GenerateJWTToken(config, claims);
//
// A token is header.payload.signature, each segment URL-safe base64 without
// padding. The header is always {"alg":"HS256","typ":"JWT"}; the payload holds
// the identity claims, then iss, iat, nbf, exp and jti (a random UUID).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "httpclient/error.h"

namespace httpclient {

// Signing settings. SecretKey's bytes are the HMAC key as they stand.
struct JWTConfig {
  // The access key these settings belong to, kept beside its secret (the
  // platform plug-in fills it in). The signer never reads it: the key that
  // is signed is the claims' AccessKey.
  std::string AccessKey;
  std::string SecretKey;
  std::chrono::nanoseconds ExpireTime{0};  // token lifetime; under one second means 1800 s
};

// The identity claims of one token, and the token cache's key.
struct CustomClaims {
  std::string AccessKey;            // "access_key", always written
  std::optional<int64_t> TenantID;  // "tenant_id", written when present (0 included)
  std::string UserID;               // "user_id", written when non-empty
  std::string AppID;                // "app_id", written when non-empty
  std::string AppEnv;               // "app_env", written when non-empty
  std::string SandboxID;            // "sandbox_id", written when non-empty
};

// The payload: the identity claims at the top level, then the registered ones.
struct JWTClaims {
  CustomClaims Custom;
  std::string Iss;  // the claims' access key
  int64_t Iat = 0;  // issue time, Unix seconds
  int64_t Nbf = 0;  // equal to Iat
  int64_t Exp = 0;  // Iat plus the lifetime in whole seconds
  std::string Jti;  // random version-4 UUID, lower case
};

// Signs a fresh token for `claims` under config.SecretKey; nothing is kept
// between calls. The wall clock is read in whole seconds, so the times are
// right past 2262 (to the year 9999 and far beyond). The header is a constant
// and the payload holds only strings and integers, which JSON writing never
// refuses, so the errors, each with an empty token, are OpenSSL failing to
// compute the HMAC (out of memory, or a configuration file that leaves no
// provider of it), "sign token: HMAC-SHA256 failed", and a clock so near the
// end of the 64-bit range of seconds that "exp" cannot be written, "sign
// token: expiry time out of range". If the system's secure random source
// fails the process stops at once (status 70).
Result<std::string> GenerateJWTToken(const JWTConfig& config, CustomClaims claims);

}  // namespace httpclient
