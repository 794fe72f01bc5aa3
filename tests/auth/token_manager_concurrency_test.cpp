// GetToken from several threads at once, with tokens turning due while the
// threads run, and the cache's sharded reader/writer lock. Built into its own
// executable so it can run under ThreadSanitizer (ctest -L concurrency).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "auth/sharded_shared_mutex.h"
#include "auth/token_manager_options.h"
#include "httpclient/token_manager.h"
#include "token_check.h"

namespace {

using namespace std::chrono_literals;
using httpclient::CustomClaims;
using steady = std::chrono::steady_clock;

TEST(TokenManagerConcurrency, ManyThreadsShareAndRenewTokens) {
  // A monotonic clock that every call advances, so entries keep turning due
  // and look-ups, signatures and stores interleave.
  std::atomic<int64_t> ticks{0};
  httpclient::internal::TokenManagerOptions options;
  options.monotonicClock = [&ticks] {
    return steady::time_point(std::chrono::milliseconds(ticks.fetch_add(1)));
  };
  auto m = httpclient::internal::NewJWTTokenManagerWithOptions({"AK", authtest::kSecret, 200ms},
                                                               100ms, std::move(options));

  const std::vector<CustomClaims> identities = {
      {"AK", std::nullopt, "", "", "", ""},
      {"AK", 0, "", "", "", ""},
      {"AK", 1, "user", "app", "prod", "sb"},
  };
  constexpr int kThreads = 4;
  constexpr int kCalls = 300;
  std::mutex mu;
  std::vector<std::set<std::string>> seen(identities.size());
  std::atomic<int> errors{0};

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<std::set<std::string>> local(identities.size());
      for (int i = 0; i < kCalls; ++i) {
        const size_t which = static_cast<size_t>(i + t) % identities.size();
        auto [token, err] = m->GetToken(identities[which]);
        if (err || token.empty()) ++errors;
        local[which].insert(std::move(token));
      }
      std::lock_guard lock(mu);
      for (size_t k = 0; k < local.size(); ++k) seen[k].insert(local[k].begin(), local[k].end());
    });
  }
  for (auto& th : threads) th.join();

  EXPECT_EQ(errors.load(), 0);
  for (size_t k = 0; k < identities.size(); ++k) {
    // Tokens were both reused and renewed, and each verifies for its identity.
    EXPECT_GT(seen[k].size(), 1u);
    EXPECT_LT(seen[k].size(), static_cast<size_t>(kThreads * kCalls / 3));
    for (const std::string& token : seen[k]) {
      const auto checked = authtest::CheckToken(token, authtest::kSecret);
      EXPECT_EQ(checked.claims.contains("tenant_id"), identities[k].TenantID.has_value());
    }
  }
  EXPECT_EQ(httpclient::internal::TokenManagerPeer::Size(*m), identities.size());
}

// Readers on different threads hold different shards; a writer must wait
// for every one of them, and readers wait for the writer.
TEST(ShardedSharedMutex, WriterExcludesReadersOfEveryShard) {
  httpclient::internal::ShardedSharedMutex mu;
  constexpr int kReaders = 3;
  std::atomic<int> holding{0};
  std::atomic<bool> release{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.emplace_back([&] {
      std::shared_lock lock(mu);
      ++holding;
      while (!release) std::this_thread::yield();
    });
  }
  while (holding < kReaders) std::this_thread::yield();

  std::atomic<bool> written{false};
  int value = 0;  // guarded by mu
  std::thread writer([&] {
    std::unique_lock lock(mu);
    value = 1;
    written = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(written) << "the writer got in while readers held the lock";
  release = true;
  for (auto& r : readers) r.join();
  writer.join();
  EXPECT_TRUE(written);
  std::shared_lock lock(mu);
  EXPECT_EQ(value, 1);
}

}  // namespace
