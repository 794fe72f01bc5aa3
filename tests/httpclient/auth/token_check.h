// Independent checks of a signed token for the auth tests: the signature is
// verified by libjwt, the payload decoded and parsed by nlohmann/json with
// its member order kept, so nothing here reuses the library's own code.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace authtest {

// The first segment every token must carry: {"alg":"HS256","typ":"JWT"}.
inline constexpr char kHeaderSegment[] = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9";

// A long, distinctive secret: tests search error texts and output for it.
inline constexpr char kSecret[] = "S3cr3t-Zorvanta-HMAC-Key-7f3a9c21-do-not-print-0xDEADBEEF-Q4w8";

struct CheckedToken {
  std::string header, payload, signature;  // the three segments as sent
  std::string payloadJSON;                 // the decoded payload text
  nlohmann::ordered_json claims;           // parsed, member order kept
  std::vector<std::string> keys;           // payload member names in order
};

// Base64url without padding, as RFC 4648 section 5; "!" marks bad input.
std::string DecodeBase64URL(const std::string& s);

// HMAC-SHA256 of `data` under `key` by OpenSSL's own HMAC, base64url
// without padding: the reference our signer is compared with.
std::string HmacSha256Base64URL(const std::string& key, const std::string& data);

// Lower-case hexadecimal of `bytes`.
std::string Hex(const std::string& bytes);

// Verifies `token` under `secret` and records a test failure for every rule
// it breaks: three segments, the fixed header, a 43-character signature, no
// "=", a valid HS256 signature, nbf = iat, iss = access_key, jti a lower-case
// version-4 UUID.
CheckedToken CheckToken(const std::string& token, const std::string& secret);

// True when `s` is a canonical lower-case version-4 UUID.
bool IsUUIDv4(const std::string& s);

}  // namespace authtest
