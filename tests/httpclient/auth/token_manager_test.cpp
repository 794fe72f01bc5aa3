/*
 * Exercises the token manager's caching, renewal, eviction and error handling. Tests call GetToken
 * under clocks they move by hand and look into the cache through TokenManagerPeer, while
 * CheckToken verifies the tokens independently. Each signature carries a new jti, so comparing two
 * tokens tells a cache hit from a new signature even when no clock has moved. The monotonic clock
 * decides when an entry is due, the wall clock what is written into iat, nbf and exp.
 */
#include "httpclient/token_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "auth/token_manager_options.h"
#include "token_check.h"

namespace {

using namespace std::chrono_literals;
using authtest::CheckToken;
using authtest::kSecret;
using httpclient::CustomClaims;
using httpclient::Error;
using httpclient::JWTConfig;
using httpclient::JWTTokenManager;
using httpclient::Result;
using httpclient::internal::cacheKey;
using httpclient::internal::TokenManagerOptions;
using httpclient::internal::TokenManagerPeer;
using steady = std::chrono::steady_clock;

// Clocks that move only when the test says so.
struct FakeClocks {
  steady::time_point mono = steady::time_point(1000h);
  // Kept apart from `mono`: moving one clock leaves the other where it is, so a token can become
  // due without any change to its issue time.
  std::chrono::sys_seconds wall = std::chrono::sys_seconds(1700000000s);

  TokenManagerOptions Options() {
    TokenManagerOptions o;
    // The lambdas capture this object, not a time, so a change to `mono` or `wall` is seen at the
    // next reading. The object must therefore stay in place and outlive the manager.
    o.monotonicClock = [this] { return mono; };
    o.wallClock = [this] { return wall; };
    return o;
  }
};

class TokenManagerTest : public testing::Test {
 protected:
  std::shared_ptr<JWTTokenManager> Make(std::chrono::nanoseconds expire,
                                        std::chrono::nanoseconds refresh) {
    return httpclient::internal::NewJWTTokenManagerWithOptions({"AK", kSecret, expire}, refresh,
                                                               clocks.Options());
  }
  // A failed call records a test failure and still returns the token text, so tests that expect an
  // error call GetToken directly.
  std::string Get(JWTTokenManager& m, const CustomClaims& c) {
    auto [token, err] = m.GetToken(c);
    EXPECT_FALSE(err) << err.Text();
    return token;
  }

  // A fixture member, so it outlives the managers that the test bodies create with its Options().
  FakeClocks clocks;
  const CustomClaims claims{"AK", 7, "u1", "app1", "prod", "sb1"};
};

TEST_F(TokenManagerTest, DefaultsForZeroAndNegativeDurations) {
  const std::pair<std::chrono::nanoseconds, std::chrono::nanoseconds> cases[] = {
      {0ns, 0ns}, {-1ns, -1ns}, {-30min, -5min}};
  // Zero and negative values alike select the defaults, for the lifetime and the margin
  // separately.
  for (const auto& [expire, refresh] : cases) {
    auto m = JWTTokenManager::NewJWTTokenManager({"AK", kSecret, expire}, refresh);
    EXPECT_EQ(TokenManagerPeer::ExpireTime(*m), 30min);
    EXPECT_EQ(TokenManagerPeer::RefreshBefore(*m), 5min);
  }
  // And they act as such: a token is reused up to 25 minutes after storing.
  auto m = Make(0ns, 0ns);
  // The default lifetime of 30 minutes less the margin of 5 gives 25 minutes of reuse. One
  // nanosecond before that, more than 5 minutes remain and the token is kept; at exactly 25 it is
  // due.
  const std::string first = Get(*m, claims);
  EXPECT_EQ(CheckToken(first, kSecret).claims["exp"], 1700000000 + 1800);
  clocks.mono += 25min - 1ns;
  EXPECT_EQ(Get(*m, claims), first);
  clocks.mono += 1ns;
  EXPECT_NE(Get(*m, claims), first);
}

TEST_F(TokenManagerTest, RealManagerReusesTokenAndSignsVerifiableTokens) {
  // This manager runs on the real clocks, so the issue time is unknown and only the distance
  // between iat and exp can be checked.
  auto m = JWTTokenManager::NewJWTTokenManager({"AK", kSecret, 0ns}, 0ns);
  auto [a, errA] = m->GetToken(claims);
  auto [b, errB] = m->GetToken(claims);
  ASSERT_FALSE(errA);
  ASSERT_FALSE(errB);
  EXPECT_EQ(a, b);
  const auto t = CheckToken(a, kSecret);
  EXPECT_EQ(t.keys,
            (std::vector<std::string>{"access_key", "tenant_id", "user_id", "app_id", "app_env",
                                      "sandbox_id", "iss", "iat", "nbf", "exp", "jti"}));
  EXPECT_EQ(t.claims["exp"].get<int64_t>() - t.claims["iat"].get<int64_t>(), 1800);
}

// Also past April 2262, where a count of nanoseconds since 1970 runs out.
TEST_F(TokenManagerTest, InjectedWallClockGivesIssueTime) {
  for (const int64_t at : {int64_t{1700000001}, int64_t{9223372036},       // 2262-04-11T23:47:16Z
                           int64_t{9223372037}, int64_t{253402300799}}) {  // 9999-12-31T23:59:59Z
    SCOPED_TRACE(at);
    clocks.wall = std::chrono::sys_seconds(std::chrono::seconds(at));
    // A new manager for each time is needed: the monotonic clock stands still in this loop, so a
    // shared one would return the token cached for the previous issue time.
    auto m = Make(10min, 1min);
    const auto t = CheckToken(Get(*m, claims), kSecret);
    EXPECT_EQ(t.claims["iat"], at);
    EXPECT_EQ(t.claims["nbf"], at);
    EXPECT_EQ(t.claims["exp"], at + 600);
  }
}

TEST_F(TokenManagerTest, EveryDifferingFieldIsItsOwnEntry) {
  auto m = Make(10min, 1min);
  const CustomClaims base{"AK", std::nullopt, "", "", "", ""};
  std::vector<CustomClaims> variants = {base};
  // Each change is applied to a fresh copy of `base`, so variants do not build on one another.
  auto vary = [&](auto change) {
    CustomClaims c = base;
    change(c);
    variants.push_back(c);
  };
  vary([](CustomClaims& c) { c.AccessKey = "AK2"; });
  vary([](CustomClaims& c) { c.TenantID = 0; });  // absent and 0 differ
  vary([](CustomClaims& c) { c.TenantID = -1; });
  vary([](CustomClaims& c) { c.UserID = "u"; });
  vary([](CustomClaims& c) { c.AppID = "u"; });  // same text in another field
  vary([](CustomClaims& c) { c.AppEnv = "u"; });
  vary([](CustomClaims& c) { c.SandboxID = "u"; });
  // Values holding the separator must not collide with a split of the same text.
  vary([](CustomClaims& c) { c.UserID = "u:a"; });
  vary([](CustomClaims& c) {
    c.UserID = "u";
    c.AppID = "a";
  });
  // A backslash at the end of a field stands right before the separator in the key. It has to be
  // escaped itself, or it would read as escaping that separator.
  vary([](CustomClaims& c) { c.UserID = "u\\"; });
  vary([](CustomClaims& c) { c.UserID = "u\\:"; });
  // Keys longer than any fixed buffer.
  vary([](CustomClaims& c) { c.UserID = std::string(300, 'x'); });
  vary([](CustomClaims& c) { c.UserID = std::string(300, 'x') + ":"; });

  std::set<std::string> keys;
  std::set<std::string> tokens;
  for (const CustomClaims& c : variants) {
    keys.insert(cacheKey(c));
    const std::string token = Get(*m, c);
    tokens.insert(token);
    // The second call must hit the entry just stored, which shows that the entries are kept apart
    // and are not simply signed anew each time.
    EXPECT_EQ(Get(*m, c), token) << cacheKey(c);  // and each is reused
  }
  EXPECT_EQ(keys.size(), variants.size());
  EXPECT_EQ(tokens.size(), variants.size());
  // This also shows that a manager made without a limit argument holds all 14 identities at once.
  EXPECT_EQ(TokenManagerPeer::Size(*m), variants.size());
}

// The cache holds one entry per cacheKey: two claim sets share an entry
// exactly when their keys are equal. Pairs that are equal, that differ in
// each field, and that differ only where the key escapes its separator.
TEST_F(TokenManagerTest, ClaimSetsShareAnEntryExactlyWhenTheirKeysAreEqual) {
  const CustomClaims full{"AK", 1, "u", "app", "prod", "sb"};
  const auto with = [&full](auto change) {
    CustomClaims c = full;
    change(c);
    return c;
  };
  struct Case {
    CustomClaims a, b;
    bool share;
  };
  // The escaping rows are built to collide if fields were joined as they are: user `u\` with app
  // `:a` and user `u\:` with app `a` would both read `u\::a`. Escaped, they become `u\\:\:a` and
  // `u\\\::a`.
  const Case cases[] = {
      {full, full, true},
      {{"AK", std::nullopt, "", "", "", ""}, {"AK", std::nullopt, "", "", "", ""}, true},
      {full, with([](CustomClaims& c) { c.AccessKey = "AK2"; }), false},
      {full, with([](CustomClaims& c) { c.TenantID = 2; }), false},
      {full, with([](CustomClaims& c) { c.TenantID = std::nullopt; }), false},
      {with([](CustomClaims& c) { c.TenantID = 0; }),
       with([](CustomClaims& c) { c.TenantID = std::nullopt; }), false},
      {full, with([](CustomClaims& c) { c.UserID = "v"; }), false},
      {full, with([](CustomClaims& c) { c.AppID = "app2"; }), false},
      {full, with([](CustomClaims& c) { c.AppEnv = "test"; }), false},
      {full, with([](CustomClaims& c) { c.SandboxID = "sb2"; }), false},
      // The same text in neighbouring fields, split differently.
      {{"AK", 1, "u:a", "", "", ""}, {"AK", 1, "u", "a", "", ""}, false},
      {{"AK", 1, "u\\", ":a", "", ""}, {"AK", 1, "u\\:", "a", "", ""}, false},
      {{"", 1, "", "", "", "AK"}, {"AK", 1, "", "", "", ""}, false},
      // Texts that differ in one byte, short and long.
      {{"AK", 1, std::string(17, 'a'), "", "", ""},
       {"AK", 1, std::string(16, 'a') + "b", "", "", ""},
       false},
      {{"AK", 1, std::string(300, 'x'), "", "", ""},
       {"AK", 1, std::string(300, 'x'), "", "", ""},
       true},
  };
  for (const Case& c : cases) {
    // Every case gets an empty cache, so its final size is 1 when the pair shares an entry and 2
    // when it does not.
    auto m = Make(10min, 1min);
    const std::string keys = cacheKey(c.a) + " / " + cacheKey(c.b);
    EXPECT_EQ(cacheKey(c.a) == cacheKey(c.b), c.share) << keys;
    const std::string first = Get(*m, c.a);
    EXPECT_EQ(Get(*m, c.b) == first, c.share) << keys;
    EXPECT_EQ(TokenManagerPeer::Size(*m), c.share ? 1u : 2u) << keys;
  }
}

TEST_F(TokenManagerTest, CacheKeyText) {
  // Six fields are joined by five colons, and a backslash goes before each colon or backslash
  // inside a value. An absent tenant leaves its place empty while tenant 0 writes "0", which keeps
  // the two apart.
  const std::pair<CustomClaims, std::string> cases[] = {
      {{"", std::nullopt, "", "", "", ""}, ":::::"},
      {{"AK", 0, "", "", "", ""}, "AK:0::::"},
      {{"AK", -12, "u", "a", "e", "s"}, "AK:-12:u:a:e:s"},
      {{"AK", INT64_MAX, "", "", "", ""}, "AK:9223372036854775807::::"},
      {{"AK", std::nullopt, "u:a", "", "", ""}, "AK::u\\:a:::"},
      {{"AK", std::nullopt, "b\\s", "", "", ""}, "AK::b\\\\s:::"},
  };
  for (const auto& [c, want] : cases) EXPECT_EQ(cacheKey(c), want);
}

TEST_F(TokenManagerTest, RemainingEqualToMarginRegenerates) {
  auto m = Make(10min, 2min);
  const std::string first = Get(*m, claims);
  clocks.mono += 8min - 1ns;  // 2min + 1ns remain: still fresh
  EXPECT_EQ(Get(*m, claims), first);
  clocks.mono += 1ns;  // exactly 2min remain: due
  const std::string second = Get(*m, claims);
  EXPECT_NE(second, first);
  // The new entry expires 10 minutes after it was stored, not after the first one.
  const auto entry = TokenManagerPeer::Entry(*m, claims);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->token, second);
  EXPECT_EQ(entry->expiresAt, clocks.mono + 10min);
  // Counted from the first store this would be almost 16 minutes, well past that token's expiry.
  // The hit below proves that renewal started a new 10-minute lifetime.
  clocks.mono += 8min - 1ns;
  EXPECT_EQ(Get(*m, claims), second);
}

TEST_F(TokenManagerTest, ExpiredEntryIsReplacedNotRemoved) {
  auto m = Make(10min, 2min);
  const std::string first = Get(*m, claims);
  clocks.mono += 1h;
  const std::string second = Get(*m, claims);
  EXPECT_NE(second, first);
  // The renewed token is stored under the same key, so the count stays at one.
  EXPECT_EQ(TokenManagerPeer::Size(*m), 1u);
}

TEST_F(TokenManagerTest, ExpiredEntriesOfOtherIdentitiesGoAtTheNextStore) {
  auto m = Make(10min, 2min);
  auto identity = [this](const std::string& user) {
    CustomClaims c = claims;
    c.UserID = user;
    return c;
  };
  Get(*m, identity("a"));
  Get(*m, identity("b"));
  clocks.mono += 5min;
  // Stored at minute 5, c lives until minute 15 and so has 5 minutes left when d is stored at
  // minute 10.
  Get(*m, identity("c"));
  clocks.mono += 5min;  // a and b expire exactly now; c is due but not expired
  Get(*m, identity("d"));
  // An entry whose expiry equals the current time already counts as expired, and storing d sweeps
  // out all such entries, not just one with its own key.
  EXPECT_FALSE(TokenManagerPeer::Entry(*m, identity("a")));
  EXPECT_FALSE(TokenManagerPeer::Entry(*m, identity("b")));
  EXPECT_TRUE(TokenManagerPeer::Entry(*m, identity("c")));
  EXPECT_TRUE(TokenManagerPeer::Entry(*m, identity("d")));
  EXPECT_EQ(m->CacheSize(), 2u);
}

TEST_F(TokenManagerTest, LimitDropsTheEntryStoredLongestAgo) {
  auto m = httpclient::internal::NewJWTTokenManagerWithOptions({"AK", kSecret, 10min}, 2min,
                                                               clocks.Options(), 3);
  auto identity = [this](const std::string& user) {
    CustomClaims c = claims;
    c.UserID = user;
    return c;
  };
  const std::string a = Get(*m, identity("a"));
  clocks.mono += 1min;
  // b and c are stored at the same clock reading, so the later choice of b over c rests on the
  // order of storing, not on the time alone.
  Get(*m, identity("b"));
  Get(*m, identity("c"));
  clocks.mono += 7min;  // a is due: signing it again makes it the newest
  // At minute 8, a has exactly its 2-minute margin left and is signed again, while b and c still
  // have 3 minutes. The order of storing is now b, c, a, so d pushes out b.
  EXPECT_NE(Get(*m, identity("a")), a);
  Get(*m, identity("d"));
  EXPECT_EQ(m->CacheSize(), 3u);
  EXPECT_FALSE(TokenManagerPeer::Entry(*m, identity("b")));
  for (const char* kept : {"a", "c", "d"}) {
    EXPECT_TRUE(TokenManagerPeer::Entry(*m, identity(kept))) << kept;
  }
  // A hit does not count as a store: c, stored before d, goes next.
  Get(*m, identity("c"));
  Get(*m, identity("e"));
  EXPECT_FALSE(TokenManagerPeer::Entry(*m, identity("c")));
  EXPECT_EQ(m->CacheSize(), 3u);
}

TEST_F(TokenManagerTest, MarginAtLeastLifetimeSignsEveryCallAndStoresEach) {
  for (auto refresh : {10min, 11min}) {
    auto m = Make(10min, refresh);
    std::set<std::string> seen;
    // A new entry has 10 minutes left, which is never more than a margin of 10 or 11, so it is due
    // the moment it is stored. Every call signs, and each result overwrites the single entry.
    for (int i = 0; i < 5; ++i) {
      const std::string token = Get(*m, claims);
      EXPECT_TRUE(seen.insert(token).second);
      const auto entry = TokenManagerPeer::Entry(*m, claims);
      ASSERT_TRUE(entry);
      EXPECT_EQ(entry->token, token);
    }
    EXPECT_EQ(TokenManagerPeer::Size(*m), 1u);
  }
}

TEST_F(TokenManagerTest, SubSecondLifetimeCachesBrieflyButTokenLastsDefault) {
  // The cache keeps the lifetime of 500 ms, but the token counts whole seconds and falls back to
  // 1800. The entry is due after 500 - 100 = 400 ms, so 399 ms is still a hit.
  auto m = Make(500ms, 100ms);
  EXPECT_EQ(TokenManagerPeer::ExpireTime(*m), 500ms);
  const std::string first = Get(*m, claims);
  const auto t = CheckToken(first, kSecret);
  EXPECT_EQ(t.claims["exp"].get<int64_t>() - t.claims["iat"].get<int64_t>(), 1800);
  clocks.mono += 399ms;
  EXPECT_EQ(Get(*m, claims), first);
  clocks.mono += 1ms;
  EXPECT_NE(Get(*m, claims), first);
}

TEST_F(TokenManagerTest, FailedGenerationLeavesStaleEntryInPlace) {
  const Error injected = Error::New("marshal payload: json: unsupported value: NaN");
  bool fail = false;
  int calls = 0;
  TokenManagerOptions o = clocks.Options();
  // The signer refers to `fail` and `calls` by reference, so the test can switch failures on and
  // off after the manager is built. When it succeeds it signs for real, giving tokens that differ.
  o.signer = [&](const CustomClaims& c) -> Result<std::string> {
    ++calls;
    if (fail) return {"", injected};
    return httpclient::GenerateJWTToken({"AK", kSecret, 10min}, c);
  };
  auto m = httpclient::internal::NewJWTTokenManagerWithOptions({"AK", kSecret, 10min}, 2min, o);
  const std::string first = Get(*m, claims);
  const auto stored = TokenManagerPeer::Entry(*m, claims);
  ASSERT_TRUE(stored);

  // One minute of lifetime remains, less than the 2-minute margin. The old token has not expired,
  // yet GetToken reports the error and does not fall back on it.
  clocks.mono += 9min;  // due
  fail = true;
  auto [token, err] = m->GetToken(claims);
  EXPECT_EQ(token, "");
  EXPECT_TRUE(err.Is(injected));  // passed on unchanged, not wrapped
  EXPECT_EQ(err.Text(), injected.Text());
  const auto after = TokenManagerPeer::Entry(*m, claims);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->token, first);
  // An unchanged expiry keeps the entry due, so the next call tries to sign again instead of
  // treating the failure as a renewal.
  EXPECT_EQ(after->expiresAt, stored->expiresAt);

  // A failure for a new key stores nothing.
  CustomClaims other = claims;
  other.UserID = "other";
  EXPECT_TRUE(m->GetToken(other).err);
  EXPECT_FALSE(TokenManagerPeer::Entry(*m, other));

  fail = false;  // the next call retries and replaces the stale entry
  const std::string second = Get(*m, claims);
  EXPECT_NE(second, first);
  EXPECT_EQ(TokenManagerPeer::Entry(*m, claims)->token, second);
  // The four signatures are the first token, the failed renewal, the failure for the other user
  // and the final retry. Reading entries through the peer signs nothing.
  EXPECT_EQ(calls, 4);
}

TEST_F(TokenManagerTest, ClearCacheForgetsTokens) {
  auto m = Make(10min, 1min);
  const std::string first = Get(*m, claims);
  // The clock does not move in this test, so the different token afterwards can come only from the
  // emptied cache.
  m->ClearCache();
  EXPECT_EQ(TokenManagerPeer::Size(*m), 0u);
  EXPECT_NE(Get(*m, claims), first);
}

TEST_F(TokenManagerTest, ConfigAccessKeyIsNotSigned) {
  // The configuration and the claims name different access keys. Both access_key and iss must come
  // from the claims, while the signature still uses the configured secret.
  auto m = httpclient::internal::NewJWTTokenManagerWithOptions({"CONFIG-AK", kSecret, 10min}, 1min,
                                                               clocks.Options());
  const auto t = CheckToken(Get(*m, {"CLAIMS-AK", std::nullopt, "", "", "", ""}), kSecret);
  EXPECT_EQ(t.claims["access_key"], "CLAIMS-AK");
  EXPECT_EQ(t.claims["iss"], "CLAIMS-AK");
}

}  // namespace
