// Seams of JWTTokenManager for tests: a manager built with replaced clocks or
// signer (TokenManagerOptions), and a look at what it stored.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

#include "auth/claims.h"
#include "auth/token_cache.h"
#include "core/mutex.h"
#include "httpclient/token_manager.h"

namespace httpclient::internal {

// Access to a manager's state, for tests that check what was stored and
// which lock guards it.
struct TokenManagerPeer {
  static std::chrono::nanoseconds ExpireTime(const JWTTokenManager& m) {
    return m.cache_->config.ExpireTime;
  }
  static std::chrono::nanoseconds RefreshBefore(const JWTTokenManager& m) {
    return m.cache_->refreshBefore;
  }
  // A copy of the entry for `claims`, or nothing.
  static std::optional<cachedToken> Entry(const JWTTokenManager& m, const CustomClaims& claims) {
    ReaderMutexLock lock(m.cache_->mu);
    const cachedToken* entry = m.cache_->Find(cacheKey(claims));
    if (entry == nullptr) return std::nullopt;
    return *entry;
  }
  static size_t Size(const JWTTokenManager& m) {
    ReaderMutexLock lock(m.cache_->mu);
    return m.cache_->cache.size();
  }
  // The reader/writer lock that every look-up and store of the cache takes.
  static SharedMutex& Lock(JWTTokenManager& m) { return m.cache_->mu; }
};

}  // namespace httpclient::internal
