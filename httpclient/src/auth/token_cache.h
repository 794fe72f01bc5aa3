// What a JWTTokenManager holds: its settings, its clocks and the cache of
// tokens with the lock that guards it.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <utility>

#include "core/mutex.h"
#include "core/thread_annotations.h"
#include "httpclient/error.h"
#include "httpclient/jwt.h"

namespace httpclient::internal {

// Seams for tests: both clocks and the signer can be replaced, so expiry
// boundaries and failed signatures are tested without sleeping. Empty members
// mean the real thing.
struct TokenManagerOptions {
  // Source of "iat", in whole Unix seconds.
  std::function<std::chrono::sys_seconds()> wallClock;
  // Source of the instants that entries expire at and are checked against.
  std::function<std::chrono::steady_clock::time_point()> monotonicClock;
  // Replaces signing altogether (its result is cached like a real token).
  std::function<Result<std::string>(const CustomClaims&)> signer;
};

// One cache entry.
struct cachedToken {
  std::string token;
  std::chrono::steady_clock::time_point expiresAt;  // stored at + ExpireTime
};

struct TokenCache {
  // A cache entry and its place in the order of storing.
  struct Slot {
    cachedToken entry;
    std::list<const std::string*>::iterator stored;
  };

  TokenCache(JWTConfig config, std::chrono::nanoseconds refreshBefore, size_t maxEntries,
             TokenManagerOptions options)
      : config(std::move(config)),
        refreshBefore(refreshBefore),
        maxEntries(maxEntries),
        options(std::move(options)) {}

  // The instant entries are stored at and checked against.
  std::chrono::steady_clock::time_point MonotonicNow() const;

  // A new token for `claims`, signed with no lock held.
  Result<std::string> Generate(const CustomClaims& claims) const;

  // The entry stored under `key`, or null; valid while `mu` stays held.
  const cachedToken* Find(const std::string& key) const REQUIRES_SHARED(mu);

  // Stores `token` under `key`, then drops what has expired by `now` and
  // what is over the limit, oldest first.
  void Store(std::string key, std::string token, std::chrono::steady_clock::time_point now)
      REQUIRES(mu);

  // Fixed at construction, so read without the lock.
  const JWTConfig config;                        // ExpireTime already defaulted
  const std::chrono::nanoseconds refreshBefore;  // already defaulted
  const size_t maxEntries;                       // 0: no limit
  const TokenManagerOptions options;

  // Look-ups hold it for reading, stores and clearing for writing.
  mutable SharedMutex mu;
  std::map<std::string, Slot> cache GUARDED_BY(mu);  // by cacheKey
  // The keys of `cache`, the one stored longest ago first. Every entry lives
  // for the same ExpireTime from its store, so this is also the order in
  // which entries expire.
  std::list<const std::string*> byAge GUARDED_BY(mu);
};

}  // namespace httpclient::internal
