#include <strings.h>

#include <chrono>
#include <utility>

#include "auth/platform_interceptor.h"
#include "httpclient/client.h"
#include "httpclient/env.h"
#include "httpclient/jwt.h"
#include "httpclient/token_manager.h"

namespace httpclient {
namespace {

using namespace std::chrono_literals;

constexpr char kDefaultDomainEnv[] = "ZANTH_AUTHN_INNERAPI_DOMAIN";
constexpr char kDefaultAccessKeyEnv[] = "ZANTH_AUTHN_ACCESS_KEY";
constexpr char kDefaultSecretKeyEnv[] = "ZANTH_AUTHN_ACCESS_SECRET";
constexpr std::chrono::nanoseconds kDefaultExpireTime = 30min;

std::string Or(const std::string& value, const char* fallback) {
  return value.empty() ? std::string(fallback) : value;
}

// Sets `name` to `value`, dropping any entry whose name differs from it only
// in letter case: the transport sends one header per case-insensitive name,
// and which of two it keeps is not defined, so the plug-in's value must be
// the only one.
void SetHeader(HeaderMap& headers, const std::string& name, std::string value) {
  for (auto it = headers.begin(); it != headers.end();) {
    if (it->first != name && strcasecmp(it->first.c_str(), name.c_str()) == 0) {
      it = headers.erase(it);
    } else {
      ++it;
    }
  }
  headers[name] = std::move(value);
}

class PlatformAuthInterceptor {
 public:
  PlatformAuthInterceptor(std::string accessKey, std::shared_ptr<const PlatformClaims> defaults,
                          std::shared_ptr<JWTTokenManager> tokens)
      : accessKey_(std::move(accessKey)),
        defaults_(std::move(defaults)),
        tokens_(std::move(tokens)) {}

  Error operator()(RequestConfig& request) const {
    CustomClaims claims;
    claims.AccessKey = accessKey_;
    if (defaults_ != nullptr) {
      claims.TenantID = defaults_->TenantID;
      claims.UserID = defaults_->UserID;
      claims.AppID = defaults_->AppID;
      claims.AppEnv = defaults_->AppEnv;
      claims.SandboxID = defaults_->SandboxID;
    }
    // A request can add or change a claim, never clear a default one.
    if (const PlatformClaims* own = request.PlatformAuth.get()) {
      if (own->TenantID) claims.TenantID = own->TenantID;
      if (!own->UserID.empty()) claims.UserID = own->UserID;
      if (!own->AppID.empty()) claims.AppID = own->AppID;
      if (!own->AppEnv.empty()) claims.AppEnv = own->AppEnv;
      if (!own->SandboxID.empty()) claims.SandboxID = own->SandboxID;
    }

    auto [token, err] = tokens_->GetToken(claims);
    if (err) return Error::Wrap("generate JWT token", err);

    if (!request.Headers) request.Headers.emplace();
    SetHeader(*request.Headers, "Authorization", "Bearer " + token);
    SetHeader(*request.Headers, "x-api-key", accessKey_);
    return Error();
  }

 private:
  std::string accessKey_;
  std::shared_ptr<const PlatformClaims> defaults_;  // shared with the caller, read at every request
  std::shared_ptr<JWTTokenManager> tokens_;
};

}  // namespace

namespace internal {

RequestInterceptor NewPlatformAuthInterceptor(std::string accessKey,
                                              std::shared_ptr<const PlatformClaims> defaults,
                                              std::shared_ptr<JWTTokenManager> tokens) {
  return PlatformAuthInterceptor(std::move(accessKey), std::move(defaults), std::move(tokens));
}

}  // namespace internal

void HttpClient::registerPlatformPlugin(const PlatformConfig& config) {
  // The environment is read here only; later changes do not reach the client.
  const std::string domainEnv = Or(config.DomainEnv, kDefaultDomainEnv);
  const std::string accessKeyEnv = Or(config.AccessKeyEnv, kDefaultAccessKeyEnv);
  const std::string secretKeyEnv = Or(config.SecretKeyEnv, kDefaultSecretKeyEnv);

  // Missing credentials are not refused here: the tool's configuration loader
  // stops before a client is built, and a library caller may want unsigned keys.
  std::string accessKey = !config.AccessKey.empty() ? config.AccessKey : Getenv(accessKeyEnv);
  std::string secret = !config.SecretKey.empty() ? config.SecretKey : Getenv(secretKeyEnv);

  if (baseURL.empty()) {
    baseURL = !config.BaseURL.empty() ? config.BaseURL : Getenv(domainEnv);
  }

  const std::chrono::nanoseconds lifetime =
      config.ExpireTime > std::chrono::nanoseconds::zero() ? config.ExpireTime : kDefaultExpireTime;
  // The secret lives on only inside the token manager.
  tokenManager = JWTTokenManager::NewJWTTokenManager(
      JWTConfig{accessKey, std::move(secret), lifetime}, config.RefreshBefore);

  Interceptors.Request.Use(internal::NewPlatformAuthInterceptor(
      std::move(accessKey), config.DefaultClaims, tokenManager));
}

}  // namespace httpclient
