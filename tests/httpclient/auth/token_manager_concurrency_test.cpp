// GetToken from several threads at once, with tokens turning due while the
// threads run, and the cache's reader/writer lock. Built into its own
// executable so it can run under ThreadSanitizer (ctest -L concurrency).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "auth/token_manager_options.h"
#include "core/mutex.h"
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
  threads.reserve(kThreads);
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

// A store holds the cache's lock as a writer: while it does, no reader gets
// that lock, and a look-up from another thread returns only after the store
// is done, with the stored token. The store is held in place inside the
// clock read it makes under the write lock.
TEST(TokenManagerConcurrency, WriterExcludesReaders) {
  std::latch storing(1);
  std::latch finishStore(1);
  std::atomic<int> clockReads{0};
  std::atomic<int> signatures{0};
  httpclient::internal::TokenManagerOptions options;
  // GetToken reads the clock once before its look-up and, on a miss, once
  // more under the write lock as it stores: the second read is the store's.
  options.monotonicClock = [&] {
    if (++clockReads == 2) {
      storing.count_down();
      finishStore.wait();
    }
    return steady::time_point(1h);
  };
  options.signer = [&](const CustomClaims&) -> httpclient::Result<std::string> {
    return {"token-" + std::to_string(++signatures), httpclient::Error()};
  };
  auto m = httpclient::internal::NewJWTTokenManagerWithOptions({"AK", authtest::kSecret, 10min},
                                                               1min, std::move(options));
  const CustomClaims claims{"AK", 1, "u", "", "", ""};
  httpclient::internal::SharedMutex& lock = httpclient::internal::TokenManagerPeer::Lock(*m);

  std::string written;
  std::thread writer([&] { written = m->GetToken(claims).value; });
  storing.wait();

  // The writer is inside its store: a reader cannot take the lock.
  bool readerGotLock = true;
  std::thread([&] {
    readerGotLock = lock.TryLockShared();
    if (readerGotLock) lock.UnlockShared();
  }).join();
  EXPECT_FALSE(readerGotLock);

  // A look-up started now waits for the store and then finds its token.
  std::atomic<bool> storeReleased{false};
  bool readAfterStore = false;
  std::string read;
  std::thread reader([&] {
    read = m->GetToken(claims).value;
    readAfterStore = storeReleased.load();
  });
  storeReleased = true;
  finishStore.count_down();
  writer.join();
  reader.join();

  EXPECT_EQ(written, "token-1");
  EXPECT_TRUE(readAfterStore);
  EXPECT_EQ(read, "token-1");
  EXPECT_EQ(signatures.load(), 1);
}

}  // namespace
