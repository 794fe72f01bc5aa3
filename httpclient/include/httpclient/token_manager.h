// A per-client cache of signed tokens, one per distinct identity. A cached
// token is handed out while more than the renewal margin remains before the
// entry expires; after that the next GetToken signs a new one and replaces it.
// Entries that have expired are dropped whenever a token is stored, and an
// optional limit bounds how many identities are kept: at the limit, storing
// a new one drops the entry stored longest ago (the one nearest its expiry).
// An entry costs about 670 bytes of heap for an identity with all six claims
// set, most of it the token text (CacheBytesPerIdentity in bench/token_bench).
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
#include <cstddef>
#include <memory>
#include <string>

#include "httpclient/error.h"
#include "httpclient/jwt.h"

namespace httpclient {

class JWTTokenManager;

namespace internal {
struct TokenCache;
struct TokenManagerOptions;
struct TokenManagerPeer;
// Test seam: a manager with replaced clocks or signer.
std::shared_ptr<JWTTokenManager> NewJWTTokenManagerWithOptions(
    JWTConfig config, std::chrono::nanoseconds refreshBefore, TokenManagerOptions options,
    size_t maxEntries = 0);
// GetToken for a caller that holds the cache key of `claims` already
// (cacheKey(claims)): the token is appended to `*out`, which is left as it
// was on error.
Error AppendToken(JWTTokenManager& tokens, const CustomClaims& claims, const std::string& key,
                  std::string* out);
}  // namespace internal

class JWTTokenManager {
 public:
  // A lifetime or margin of zero or less means 30 or 5 minutes. `maxEntries`
  // bounds the identities kept (0: no bound). The manager keeps the secret
  // for its whole life.
  static std::shared_ptr<JWTTokenManager> NewJWTTokenManager(JWTConfig config,
                                                             std::chrono::nanoseconds refreshBefore,
                                                             size_t maxEntries = 0);

  ~JWTTokenManager();
  JWTTokenManager(const JWTTokenManager&) = delete;
  JWTTokenManager& operator=(const JWTTokenManager&) = delete;

  // A token for `claims`: the cached one while more than the margin remains,
  // else a newly signed one that replaces the entry. The cache holds one
  // entry per distinct claim set. On error nothing is stored and an entry
  // already there stays.
  Result<std::string> GetToken(const CustomClaims& claims);

  // Forgets every cached token.
  void ClearCache();

  // How many identities the cache holds now.
  size_t CacheSize() const;

 private:
  friend std::shared_ptr<JWTTokenManager> internal::NewJWTTokenManagerWithOptions(
      JWTConfig, std::chrono::nanoseconds, internal::TokenManagerOptions, size_t);
  friend struct internal::TokenManagerPeer;
  friend Error internal::AppendToken(JWTTokenManager&, const CustomClaims&, const std::string&,
                                     std::string*);

  explicit JWTTokenManager(std::unique_ptr<internal::TokenCache> cache);

  // The settings, the clocks and the entries with the lock that guards them.
  const std::unique_ptr<internal::TokenCache> cache_;
};

}  // namespace httpclient
