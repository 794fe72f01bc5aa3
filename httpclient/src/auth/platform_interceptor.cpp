#include "auth/platform_interceptor.h"

#include <utility>

#include "auth/claims.h"
#include "httpclient/jwt.h"
#include "httpclient/request.h"
#include "message/headers.h"

namespace httpclient {
namespace {

class PlatformAuthInterceptor {
 public:
  PlatformAuthInterceptor(std::shared_ptr<const internal::DefaultClaims> defaults,
                          std::shared_ptr<JWTTokenManager> tokens)
      : defaults_(std::move(defaults)), tokens_(std::move(tokens)) {}

  Error operator()(RequestConfig& request) const {
    // The defaults in force as the request starts; a request can add or
    // change a claim, never clear a default one.
    const std::shared_ptr<const internal::DefaultIdentity> defaults = defaults_->Load();
    const internal::DefaultIdentity* identity = defaults.get();
    internal::DefaultIdentity own;
    const PlatformClaims* claims = request.PlatformAuth.get();
    // Claims of the request's own, or a record written to since it was put
    // in force: the identity is built for this request alone.
    if (claims != nullptr || !defaults->Holds()) {
      own.claims.AccessKey = defaults->claims.AccessKey;
      if (defaults->record != nullptr) internal::CopyClaims(*defaults->record, &own.claims);
      if (claims != nullptr) internal::OverrideClaims(*claims, &own.claims);
      own.key = internal::cacheKey(own.claims);
      identity = &own;
    }

    std::string authorization = "Bearer ";
    if (Error err =
            internal::AppendToken(*tokens_, identity->claims, identity->key, &authorization)) {
      return Error::Wrap("generate JWT token", err);
    }

    if (!request.Headers) request.Headers.emplace();
    SetHeader(*request.Headers, "Authorization", std::move(authorization));
    SetHeader(*request.Headers, "x-api-key", identity->claims.AccessKey);
    return Error();
  }

 private:
  std::shared_ptr<const internal::DefaultClaims> defaults_;  // looked up at every request
  std::shared_ptr<JWTTokenManager> tokens_;
};

}  // namespace

namespace internal {

RequestInterceptor NewPlatformAuthInterceptor(std::shared_ptr<const DefaultClaims> defaults,
                                              std::shared_ptr<JWTTokenManager> tokens) {
  return PlatformAuthInterceptor(std::move(defaults), std::move(tokens));
}

}  // namespace internal

}  // namespace httpclient
