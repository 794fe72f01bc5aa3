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
  PlatformAuthInterceptor(std::string accessKey,
                          std::shared_ptr<const internal::DefaultClaims> defaults,
                          std::shared_ptr<JWTTokenManager> tokens)
      : accessKey_(std::move(accessKey)),
        defaults_(std::move(defaults)),
        tokens_(std::move(tokens)) {}

  Error operator()(RequestConfig& request) const {
    CustomClaims claims;
    claims.AccessKey = accessKey_;
    // The defaults in force as the request starts; a request can add or
    // change a claim, never clear a default one.
    if (defaults_ != nullptr) {
      if (const auto defaults = defaults_->Load()) internal::CopyClaims(*defaults, &claims);
    }
    if (const PlatformClaims* own = request.PlatformAuth.get()) {
      internal::OverrideClaims(*own, &claims);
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
  std::shared_ptr<const internal::DefaultClaims> defaults_;  // looked up at every request
  std::shared_ptr<JWTTokenManager> tokens_;
};

}  // namespace

namespace internal {

RequestInterceptor NewPlatformAuthInterceptor(std::string accessKey,
                                              std::shared_ptr<const DefaultClaims> defaults,
                                              std::shared_ptr<JWTTokenManager> tokens) {
  return PlatformAuthInterceptor(std::move(accessKey), std::move(defaults), std::move(tokens));
}

}  // namespace internal

}  // namespace httpclient
