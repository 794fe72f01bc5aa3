// The platform authentication interceptor on its own, so it can be built
// around any token manager (tests give it one whose signing fails).
#pragma once

#include <memory>
#include <string>

#include "auth/default_claims.h"
#include "httpclient/interceptor.h"
#include "httpclient/token_manager.h"

namespace httpclient::internal {

// For each request: claims = the access key and the default claims in force
// (all five fields, looked up afresh every time), then the request's
// PlatformAuth (TenantID when present, texts when non-empty); a token for
// them from `tokens`; then "Authorization: Bearer <token>" and "x-api-key"
// set last. The interceptor shares `defaults` with whoever replaces them.
RequestInterceptor NewPlatformAuthInterceptor(std::shared_ptr<const DefaultClaims> defaults,
                                              std::shared_ptr<JWTTokenManager> tokens);

}  // namespace httpclient::internal
