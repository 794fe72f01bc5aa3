// Settings of the platform authentication plug-in. An HttpClient built with
// an enabled PlatformConfig signs a token for every request and sends it as
// "Authorization: Bearer <token>" together with "x-api-key: <access key>".
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace httpclient {

// Identity claims without the access key: the client's defaults, and per
// request (RequestConfig::PlatformAuth) overrides of them.
struct PlatformClaims {
  std::optional<int64_t> TenantID;
  std::string UserID;
  std::string AppID;
  std::string AppEnv;
  std::string SandboxID;
};

// Empty text fields and zero durations fall back as noted. Read once, while
// the client is being built.
struct PlatformConfig {
  bool Enabled = false;
  std::string BaseURL;                        // used only when the client has none; else $DomainEnv
  std::string DomainEnv;                      // default "ZANTH_AUTHN_INNERAPI_DOMAIN"
  std::string AccessKeyEnv;                   // default "ZANTH_AUTHN_ACCESS_KEY"
  std::string SecretKeyEnv;                   // default "ZANTH_AUTHN_ACCESS_SECRET"
  std::string AccessKey;                      // default: $AccessKeyEnv
  std::string SecretKey;                      // default: $SecretKeyEnv
  std::chrono::nanoseconds ExpireTime{0};     // default 30 minutes
  std::chrono::nanoseconds RefreshBefore{0};  // default 5 minutes
  // The most identities whose tokens the client keeps (0: no limit). Expired
  // tokens are dropped in any case; see JWTTokenManager for what each costs.
  size_t MaxCachedTokens = 0;
  // Claims signed into every request. The client shares the record (it lives
  // as long as the client does) and looks it up afresh at each request; to
  // change the claims while requests run, give the client a new record with
  // HttpClient::SetDefaultClaims rather than writing to this one.
  std::shared_ptr<const PlatformClaims> DefaultClaims;
};

}  // namespace httpclient
