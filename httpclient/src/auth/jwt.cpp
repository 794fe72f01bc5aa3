#include "httpclient/jwt.h"

#include <ctime>
#include <utility>

#include "auth/base64url.h"
#include "auth/claims.h"
#include "auth/hmac_sha256.h"
#include "auth/signer.h"
#include "auth/uuid.h"
#include "httpclient/json/writer.h"

namespace httpclient {
namespace internal {
namespace {

// The payload's compact JSON, members in the order the token carries them:
// the identity claims at the top level, then the registered ones. Only
// strings and integers are written, which the writer never refuses (its one
// failure is a non-finite number), so there is no error to report.
std::string PayloadJSON(const JWTClaims& c) {
  json::Writer w;
  w.BeginObject();
  WriteClaims(c.Custom, &w);
  w.Key("iss");
  w.String(c.Iss);
  w.Key("iat");
  w.Int(c.Iat);
  w.Key("nbf");
  w.Int(c.Nbf);
  w.Key("exp");
  w.Int(c.Exp);
  w.Key("jti");
  w.String(c.Jti);
  w.EndObject();
  return w.Take();
}

}  // namespace

std::chrono::sys_seconds WallClockSeconds() {
  // Not std::time: glibc answers it from the kernel's coarse clock, which
  // trails the precise one by up to a scheduler tick, so just past a second's
  // edge a token would be issued a second before what system_clock (and a
  // peer reading it) already says.
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return std::chrono::sys_seconds(std::chrono::seconds(now.tv_sec));
}

Result<JWTClaims> MakeJWTClaims(CustomClaims claims, std::chrono::sys_seconds issuedAt,
                                std::chrono::nanoseconds expireTime) {
  const int64_t iat = issuedAt.time_since_epoch().count();
  int64_t lifetime = std::chrono::duration_cast<std::chrono::seconds>(expireTime).count();
  if (lifetime <= 0) lifetime = kDefaultTokenLifetime.count();  // truncated toward zero above
  int64_t exp = 0;
  if (__builtin_add_overflow(iat, lifetime, &exp)) {
    return {{}, Error::New("sign token: expiry time out of range")};
  }

  Result<JWTClaims> r;
  JWTClaims& c = r.value;
  c.Iss = claims.AccessKey;
  c.Custom = std::move(claims);
  c.Iat = iat;
  c.Nbf = iat;
  c.Exp = exp;
  c.Jti.reserve(36);
  AppendUUIDv4(&c.Jti);
  return r;
}

Result<std::string> SignJWT(std::string_view key, const JWTClaims& claims) {
  const std::string json = PayloadJSON(claims);

  // Signing input and token share one buffer: the signature is computed over
  // what is already written, then appended.
  std::string token;
  token.reserve(kJWTHeaderSegment.size() + 1 + Base64URLLength(json.size()) + 1 +
                Base64URLLength(HmacSha256Digest().size()));
  token.append(kJWTHeaderSegment);
  token.push_back('.');
  AppendBase64URL(&token, json.data(), json.size());

  HmacSha256Digest digest;
  if (!HmacSha256(key, token, &digest)) return {"", Error::New("sign token: HMAC-SHA256 failed")};
  token.push_back('.');
  AppendBase64URL(&token, digest.data(), digest.size());
  return {std::move(token), Error()};
}

}  // namespace internal

Result<std::string> GenerateJWTToken(const JWTConfig& config, CustomClaims claims) {
  const auto payload =
      internal::MakeJWTClaims(std::move(claims), internal::WallClockSeconds(), config.ExpireTime);
  if (payload.err) return {"", payload.err};
  return internal::SignJWT(config.SecretKey, payload.value);
}

}  // namespace httpclient
