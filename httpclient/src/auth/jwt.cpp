#include "httpclient/jwt.h"

#include <utility>

#include "auth/base64url.h"
#include "auth/hmac_sha256.h"
#include "auth/signer.h"
#include "auth/uuid.h"
#include "httpclient/json/writer.h"

namespace httpclient {
namespace internal {
namespace {

// Members in the order the payload carries them; the identity claims sit at
// the top level, ahead of the registered ones.
void WritePayload(json::Writer* w, const JWTClaims& c) {
  w->BeginObject();
  w->Key("access_key");
  w->String(c.Custom.AccessKey);
  if (c.Custom.TenantID) {
    w->Key("tenant_id");
    w->Int(*c.Custom.TenantID);
  }
  const std::pair<std::string_view, const std::string*> optional[] = {
      {"user_id", &c.Custom.UserID},
      {"app_id", &c.Custom.AppID},
      {"app_env", &c.Custom.AppEnv},
      {"sandbox_id", &c.Custom.SandboxID}};
  for (const auto& [key, value] : optional) {
    if (value->empty()) continue;
    w->Key(key);
    w->String(*value);
  }
  w->Key("iss");
  w->String(c.Iss);
  w->Key("iat");
  w->Int(c.Iat);
  w->Key("nbf");
  w->Int(c.Nbf);
  w->Key("exp");
  w->Int(c.Exp);
  w->Key("jti");
  w->String(c.Jti);
  w->EndObject();
}

}  // namespace

JWTClaims MakeJWTClaims(CustomClaims claims, std::chrono::system_clock::time_point now,
                        std::chrono::nanoseconds expireTime) {
  using std::chrono::duration_cast;
  using std::chrono::seconds;
  const int64_t iat = duration_cast<seconds>(now.time_since_epoch()).count();
  int64_t lifetime = duration_cast<seconds>(expireTime).count();  // truncates toward zero
  if (lifetime <= 0) lifetime = kDefaultTokenLifetimeSeconds;

  JWTClaims c;
  c.Iss = claims.AccessKey;
  c.Custom = std::move(claims);
  c.Iat = iat;
  c.Nbf = iat;
  c.Exp = iat + lifetime;
  c.Jti.reserve(36);
  AppendUUIDv4(&c.Jti);
  return c;
}

Result<std::string> SignJWT(EVP_MAC_CTX* mac, const JWTClaims& claims) {
  json::Writer payload;
  WritePayload(&payload, claims);
  if (payload.error()) return {"", Error::Wrap("marshal payload", payload.error())};
  const std::string& json = payload.str();

  // Signing input and token share one buffer: the signature is computed over
  // what is already written, then appended.
  std::string token;
  token.reserve(kJWTHeaderSegment.size() + 1 + Base64URLLength(json.size()) + 1 +
                Base64URLLength(HmacSha256Digest().size()));
  token.append(kJWTHeaderSegment);
  token.push_back('.');
  AppendBase64URL(&token, json.data(), json.size());

  HmacSha256Digest digest;
  if (Error err = FinishHmacSha256(mac, token, &digest)) return {"", err};
  token.push_back('.');
  AppendBase64URL(&token, digest.data(), digest.size());
  return {std::move(token), Error()};
}

}  // namespace internal

Result<std::string> GenerateJWTToken(JWTConfig config, CustomClaims claims) {
  const JWTClaims payload = internal::MakeJWTClaims(
      std::move(claims), std::chrono::system_clock::now(), config.ExpireTime);
  auto [mac, err] = internal::NewHmacSha256(config.SecretKey);
  if (err) return {"", err};
  return internal::SignJWT(mac.get(), payload);
}

}  // namespace httpclient
