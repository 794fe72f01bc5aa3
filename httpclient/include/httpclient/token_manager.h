// A per-client cache of signed tokens, one per distinct identity. A cached
// token is handed out while more than the renewal margin remains before the
// entry expires; after that the next GetToken signs a new one and replaces it.
//
//   auto tokens = httpclient::JWTTokenManager::NewJWTTokenManager(config, 5min);
//   auto [token, err] = tokens->GetToken(claims);
//
// Safe to call from several threads: look-ups share a reader/writer lock, and
// signing happens outside any lock, so one slow signature never blocks the
// look-ups of other threads. Two threads that miss the same key at once both
// sign; the token stored last is the one reused afterwards.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include "httpclient/error.h"
#include "httpclient/jwt.h"

namespace httpclient {

class JWTTokenManager;

namespace internal {
struct TokenManagerOptions;
struct TokenManagerPeer;
// Test seam: a manager with replaced clocks or signer.
std::shared_ptr<JWTTokenManager> NewJWTTokenManagerWithOptions(
    JWTConfig config, std::chrono::nanoseconds refreshBefore, TokenManagerOptions options);
}  // namespace internal

// One cache entry.
struct cachedToken {
  std::string token;
  std::chrono::steady_clock::time_point expiresAt;  // stored at + ExpireTime
};

class JWTTokenManager {
 public:
  // A lifetime or margin of zero or less means 30 or 5 minutes. The manager
  // keeps the secret for its whole life.
  static std::shared_ptr<JWTTokenManager> NewJWTTokenManager(
      JWTConfig config, std::chrono::nanoseconds refreshBefore);

  ~JWTTokenManager();
  JWTTokenManager(const JWTTokenManager&) = delete;
  JWTTokenManager& operator=(const JWTTokenManager&) = delete;

  // A token for `claims`: the cached one while more than the margin remains,
  // else a newly signed one that replaces the entry. On error nothing is
  // stored and an entry already there stays.
  Result<std::string> GetToken(const CustomClaims& claims);

  // The cache key: the six claims in payload order joined by ":" (an absent
  // tenant is an empty part, so it differs from tenant 0). A ":" or "\" inside
  // a claim is preceded by "\", so distinct claim sets never share a key.
  // The cache holds one entry per key.
  std::string cacheKey(const CustomClaims& claims) const;

  // Forgets every cached token.
  void ClearCache();

 private:
  friend std::shared_ptr<JWTTokenManager> internal::NewJWTTokenManagerWithOptions(
      JWTConfig, std::chrono::nanoseconds, internal::TokenManagerOptions);
  friend struct internal::TokenManagerPeer;

  JWTTokenManager(JWTConfig config, std::chrono::nanoseconds refreshBefore,
                  internal::TokenManagerOptions options);

  Result<std::string> generate(const CustomClaims& claims) const;

  const JWTConfig config;                                        // ExpireTime already defaulted
  const std::chrono::nanoseconds refreshBefore;                  // already defaulted
  std::unique_ptr<const internal::TokenManagerOptions> options;  // clocks; null: the real ones
  mutable std::shared_mutex mu;                                  // guards cache
  std::map<std::string, cachedToken> cache;                      // by cacheKey
};

}  // namespace httpclient
