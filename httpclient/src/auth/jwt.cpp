#include "httpclient/jwt.h"

#include <charconv>
#include <ctime>
#include <utility>

#include "auth/base64url.h"
#include "auth/hmac_sha256.h"
#include "auth/signer.h"
#include "auth/uuid.h"
#include "httpclient/json/writer.h"

namespace httpclient {
namespace internal {
namespace {

void AppendInt(std::string* out, int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out->append(buf, r.ptr);
}

// The payload's compact JSON, members in the order the token carries them:
// the identity claims at the top level, then the registered ones. The keys
// are fixed ASCII needing no escaping, so they are written as literals; value
// strings are escaped as the project writer escapes them.
// Only strings and integers are written, which the writer never refuses
// (its one failure is a non-finite number), so there is no error to report.
std::string PayloadJSON(const JWTClaims& c) {
  std::string out;
  out.append(R"({"access_key":)");
  json::AppendString(&out, c.Custom.AccessKey);
  if (c.Custom.TenantID) {
    out.append(R"(,"tenant_id":)");
    AppendInt(&out, *c.Custom.TenantID);
  }
  const std::pair<std::string_view, const std::string*> optional[] = {
      {R"(,"user_id":)", &c.Custom.UserID},
      {R"(,"app_id":)", &c.Custom.AppID},
      {R"(,"app_env":)", &c.Custom.AppEnv},
      {R"(,"sandbox_id":)", &c.Custom.SandboxID}};
  for (const auto& [key, value] : optional) {
    if (value->empty()) continue;
    out.append(key);
    json::AppendString(&out, *value);
  }
  out.append(R"(,"iss":)");
  json::AppendString(&out, c.Iss);
  out.append(R"(,"iat":)");
  AppendInt(&out, c.Iat);
  out.append(R"(,"nbf":)");
  AppendInt(&out, c.Nbf);
  out.append(R"(,"exp":)");
  AppendInt(&out, c.Exp);
  out.append(R"(,"jti":)");
  json::AppendString(&out, c.Jti);
  out.push_back('}');
  return out;
}

}  // namespace

std::chrono::sys_seconds WallClockSeconds() {
  return std::chrono::sys_seconds(std::chrono::seconds(std::time(nullptr)));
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
