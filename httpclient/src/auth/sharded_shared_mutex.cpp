#include "auth/sharded_shared_mutex.h"

#include <atomic>

namespace httpclient::internal {

size_t ShardedSharedMutex::NextShard() {
  static std::atomic<size_t> next{0};
  return next.fetch_add(1, std::memory_order_relaxed) % kShards;
}

void ShardedSharedMutex::lock() {
  // Always in the same order, so two writers cannot hold a shard each and
  // wait for the other's.
  for (Shard& s : shards_) s.mu.lock();
}

void ShardedSharedMutex::unlock() {
  for (auto it = shards_.rbegin(); it != shards_.rend(); ++it) it->mu.unlock();
}

}  // namespace httpclient::internal
