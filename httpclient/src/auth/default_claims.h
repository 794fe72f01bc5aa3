// The default claims of a client: one immutable record that every request
// looks up and that a change replaces whole. A request takes the record in
// force as it starts, so a change made while requests run reaches only the
// requests that start after it, and no request ever signs half of one record
// and half of another.
#pragma once

#include <memory>
#include <utility>

#include "core/mutex.h"
#include "httpclient/platform.h"

namespace httpclient::internal {

class DefaultClaims {
 public:
  // `initial` may be null (no default claims); it is shared, not copied.
  explicit DefaultClaims(std::shared_ptr<const PlatformClaims> initial)
      : current_(std::move(initial)) {}

  // The record in force now, or null.
  std::shared_ptr<const PlatformClaims> Load() const {
    MutexLock lock(mu_);
    return current_;
  }

  // Puts `next` (null: none) in force for every request that starts later.
  void Replace(std::shared_ptr<const PlatformClaims> next) {
    // The old record ends up in `next`, so if this held its last reference
    // it is freed after the lock is released.
    MutexLock lock(mu_);
    current_.swap(next);
  }

 private:
  // The lock is held only to copy or swap the pointer. (libstdc++'s
  // std::atomic<std::shared_ptr> would do the same, but ThreadSanitizer
  // cannot see through its lock bit and reports every swap as a race.)
  mutable Mutex mu_;
  std::shared_ptr<const PlatformClaims> current_ GUARDED_BY(mu_);  // null: no default claims
};

}  // namespace httpclient::internal
