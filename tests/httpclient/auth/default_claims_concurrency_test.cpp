// The client's default claims replaced while other threads sign requests:
// every request signs one whole record, never a mix of two. Built into its
// own executable so it can run under ThreadSanitizer (ctest -L concurrency).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "auth/default_claims.h"
#include "auth/platform_interceptor.h"
#include "auth/token_manager_options.h"
#include "httpclient/request.h"
#include "token_check.h"

namespace {

using namespace std::chrono_literals;
using httpclient::CustomClaims;
using httpclient::PlatformClaims;
using httpclient::RequestConfig;
using httpclient::Result;

// Record n of the defaults: tenant n, user "user-n", app "app-n".
std::shared_ptr<const PlatformClaims> Record(int64_t n) {
  const std::string s = std::to_string(n);
  return std::make_shared<const PlatformClaims>(PlatformClaims{n, "user-" + s, "app-" + s, "", ""});
}

TEST(DefaultClaimsConcurrency, EachRequestSignsOneWholeRecord) {
  // The token spells out the claims it was made for, so each request shows
  // what it signed; the cache hands the same text back for the same claims.
  httpclient::internal::TokenManagerOptions options;
  options.signer = [](const CustomClaims& c) -> Result<std::string> {
    return {std::to_string(c.TenantID.value_or(-1)) + "|" + c.UserID + "|" + c.AppID + "|" +
                c.SandboxID,
            {}};
  };
  auto tokens = httpclient::internal::NewJWTTokenManagerWithOptions(
      {"AK", authtest::kSecret, 10min}, 1min, std::move(options));
  auto defaults = std::make_shared<httpclient::internal::DefaultClaims>("AK", Record(0));
  auto intercept = httpclient::internal::NewPlatformAuthInterceptor(defaults, tokens);

  constexpr int kThreads = 4;
  constexpr int kRequests = 400;
  constexpr int kRecords = 200;
  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0};
  std::atomic<int> failed{0};

  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRequests || !stop.load(); ++i) {
        RequestConfig request;
        // Every other request adds a claim of its own over the defaults.
        const bool own = (i + t) % 2 == 0;
        if (own) {
          request.PlatformAuth =
              std::make_shared<const PlatformClaims>(PlatformClaims{{}, "", "", "", "sb"});
        }
        if (intercept(request) || !request.Headers) {
          ++failed;
          continue;
        }
        const std::string& auth = request.Headers->at("Authorization");
        const std::string n = auth.substr(7, auth.find('|') - 7);
        const std::string want =
            "Bearer " + n + "|user-" + n + "|app-" + n + "|" + (own ? "sb" : "");
        if (auth != want) ++mixed;
      }
    });
  }
  for (int n = 1; n <= kRecords; ++n) {
    defaults->Replace(Record(n));
    std::this_thread::yield();
  }
  stop = true;
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(mixed.load(), 0);
  // Once replaced, only the last record is signed.
  RequestConfig after;
  ASSERT_FALSE(intercept(after));
  EXPECT_EQ(after.Headers->at("Authorization"), "Bearer 200|user-200|app-200|");
}

}  // namespace
