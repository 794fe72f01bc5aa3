// The platform authentication interceptor on its own, so it can be built
// around any token manager (tests give it one whose signing fails).
#pragma once

#include <memory>
#include <string>

#include "httpclient/interceptor.h"
#include "httpclient/platform.h"
#include "httpclient/token_manager.h"

namespace httpclient::internal {

// For each request: claims = the access key, then the default claims (all
// five fields, read afresh every time), then the request's PlatformAuth
// (TenantID when present, texts when non-empty); a token for them from
// `tokens`; then "Authorization: Bearer <token>" and "x-api-key" set last.
// `defaults` may be null; the interceptor shares it.
RequestInterceptor NewPlatformAuthInterceptor(std::string accessKey,
                                              std::shared_ptr<const PlatformClaims> defaults,
                                              std::shared_ptr<JWTTokenManager> tokens);

}  // namespace httpclient::internal
