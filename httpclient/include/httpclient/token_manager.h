// A per-client cache of signed tokens, one per distinct identity. A cached
// token is handed out while more than `refreshBefore` remains before its
// expiry; after that the next GetToken signs a new one and replaces it.
// Safe to call from several threads: look-ups share a reader/writer lock and
// signing happens outside any lock.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "httpclient/error.h"
#include "httpclient/jwt.h"

namespace httpclient {

class JWTTokenManager {
 public:
  // A lifetime or margin of zero or less means 30 or 5 minutes.
  static std::shared_ptr<JWTTokenManager> NewJWTTokenManager(
      JWTConfig config, std::chrono::nanoseconds refreshBefore);

  virtual ~JWTTokenManager() = default;

  // A valid token for `claims`, from the cache when fresh enough.
  virtual Result<std::string> GetToken(const CustomClaims& claims) = 0;
  // The cache key: the six claims joined by ":" (an absent tenant is empty).
  virtual std::string cacheKey(const CustomClaims& claims) const = 0;
  // Forgets every cached token.
  virtual void ClearCache() = 0;
};

}  // namespace httpclient
