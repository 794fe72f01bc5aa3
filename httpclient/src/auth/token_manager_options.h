// Seams of JWTTokenManager for tests: both clocks and the signer can be
// replaced, so expiry boundaries and failed signatures are tested without
// sleeping. Empty members mean the real thing.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "httpclient/error.h"
#include "httpclient/jwt.h"
#include "httpclient/token_manager.h"

namespace httpclient::internal {

struct TokenManagerOptions {
  // Source of "iat", in whole Unix seconds.
  std::function<std::chrono::sys_seconds()> wallClock;
  // Source of the instants that entries expire at and are checked against.
  std::function<std::chrono::steady_clock::time_point()> monotonicClock;
  // Replaces signing altogether (its result is cached like a real token).
  std::function<Result<std::string>(const CustomClaims&)> signer;
};

// Access to a manager's state, for tests that check what was stored and
// which lock guards it.
struct TokenManagerPeer {
  static std::chrono::nanoseconds ExpireTime(const JWTTokenManager& m) {
    return m.config.ExpireTime;
  }
  static std::chrono::nanoseconds RefreshBefore(const JWTTokenManager& m) {
    return m.refreshBefore;
  }
  // A copy of the entry for `claims`, or nothing.
  static std::optional<cachedToken> Entry(const JWTTokenManager& m, const CustomClaims& claims) {
    std::shared_lock lock(m.mu);
    auto it = m.cache.find(m.cacheKey(claims));
    if (it == m.cache.end()) return std::nullopt;
    return it->second.entry;
  }
  static size_t Size(const JWTTokenManager& m) {
    std::shared_lock lock(m.mu);
    return m.cache.size();
  }
  // The reader/writer lock that every look-up and store of the cache takes.
  static std::shared_mutex& Lock(JWTTokenManager& m) { return m.mu; }
};

}  // namespace httpclient::internal
