// A mutex that clang's thread-safety analysis understands, a scoped lock on
// it and a condition variable that waits on it. They are std::mutex,
// std::lock_guard and std::condition_variable with the attributes of
// core/thread_annotations.h, which the standard library's own types lack, so
// that a member can say which lock guards it and the lint stage checks that
// every use holds that lock.
#pragma once

#include <condition_variable>
#include <mutex>

#include "core/thread_annotations.h"

namespace httpclient::internal {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { mu_.lock(); }
  void Unlock() RELEASE() { mu_.unlock(); }

 private:
  friend class CondVar;
  std::mutex mu_;
};

// Holds `mu` from construction to destruction.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.Lock(); }
  ~MutexLock() RELEASE() { mu_.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mu_;
};

class CondVar {
 public:
  // Releases `mu` while it waits and holds it again when it returns, which
  // may also be without a notification: callers wait in a loop over the
  // condition they wait for, which the analysis then sees read under `mu`.
  void Wait(Mutex& mu) REQUIRES(mu) {
    std::unique_lock lock(mu.mu_, std::adopt_lock);
    cv_.wait(lock);
    lock.release();  // the caller still holds it
  }
  void NotifyAll() { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

}  // namespace httpclient::internal
