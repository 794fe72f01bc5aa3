// The default claims of a client: one immutable record that every request
// looks up and that a change replaces whole. A request takes the record in
// force as it starts, so a change made while requests run reaches only the
// requests that start after it, and no request ever signs half of one record
// and half of another.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "core/mutex.h"
#include "httpclient/jwt.h"
#include "httpclient/platform.h"

namespace httpclient::internal {

// What a request without claims of its own signs: the access key and one
// record of defaults, with the token cache's key for them. Built once per
// record, so such a request neither copies claims nor builds a key while the
// record still holds what it held then (Holds).
struct DefaultIdentity {
  std::shared_ptr<const PlatformClaims> record;  // null: no default claims
  CustomClaims claims;
  std::string key;  // cacheKey(claims)

  // Whether the record still holds the claims read from it. The record is
  // shared, not copied, and a caller may write to it between requests.
  bool Holds() const;
};

class DefaultClaims {
 public:
  // `initial` may be null (no default claims); it is shared, not copied.
  // `accessKey` is the first claim of every identity.
  DefaultClaims(std::string accessKey, std::shared_ptr<const PlatformClaims> initial);

  // The identity in force now: the access key and the record's claims.
  std::shared_ptr<const DefaultIdentity> Load() const {
    MutexLock lock(mu_);
    return current_;
  }

  // Puts `next` (null: none) in force for every request that starts later.
  void Replace(std::shared_ptr<const PlatformClaims> next);

 private:
  std::shared_ptr<const DefaultIdentity> IdentityOf(
      std::shared_ptr<const PlatformClaims> record) const;

  const std::string accessKey_;
  // The lock is held only to copy or swap the pointer. (libstdc++'s
  // std::atomic<std::shared_ptr> would do the same, but ThreadSanitizer
  // cannot see through its lock bit and reports every swap as a race.)
  mutable Mutex mu_;
  std::shared_ptr<const DefaultIdentity> current_ GUARDED_BY(mu_);
};

}  // namespace httpclient::internal
