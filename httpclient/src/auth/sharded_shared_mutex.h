// A reader/writer lock whose readers do not share a cache line.
//
// A std::shared_mutex keeps its reader count in one word, so readers on
// different cores take turns owning that cache line: two threads hitting the
// token cache at once each paid three times the cost of a lone hit. Here each
// thread reads under one of several shards (each a std::shared_mutex on its
// own cache line, picked once per thread), and a writer takes every shard.
// Writers are rare (a new or renewed token, ClearCache), readers frequent.
//
// Has lock/unlock and lock_shared/unlock_shared, so std::unique_lock and
// std::shared_lock work with it. A thread must release a shared lock itself
// (as those guards do): its shard is a property of the thread.
#pragma once

#include <array>
#include <shared_mutex>

namespace httpclient::internal {

class ShardedSharedMutex {
 public:
  void lock();
  void unlock();
  void lock_shared() { shards_[ThreadShard()].mu.lock_shared(); }
  void unlock_shared() { shards_[ThreadShard()].mu.unlock_shared(); }

 private:
  static constexpr size_t kShards = 8;
  struct alignas(64) Shard {
    std::shared_mutex mu;
  };

  // This thread's shard: threads take the shards in turn as they first read.
  static size_t ThreadShard() {
    // Constant-initialised, so reading it needs no per-access guard.
    thread_local size_t shard = kUnassigned;
    if (shard == kUnassigned) shard = NextShard();
    return shard;
  }
  static size_t NextShard();
  static constexpr size_t kUnassigned = ~size_t{0};

  std::array<Shard, kShards> shards_;
};

}  // namespace httpclient::internal
