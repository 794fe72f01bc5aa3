// The dev server's parsers, tested in-process.
#include <gtest/gtest.h>

#include "access_key.h"
#include "auth.h"
#include "faults.h"
#include "options.h"
#include "query.h"
#include "request_head.h"
#include "request_log.h"
#include "store.h"
#include "support/devserver.h"
#include "test_tokens.h"

namespace devserver {
namespace {

// The state after feeding `bytes` at once, and fed one byte at a time.
std::pair<HeadState, size_t> ScanWhole(const std::string& bytes, HeadLimits limits) {
  // A scanner keeps what it found, so each helper builds its own and no case can leak into the
  // next.
  HeadScanner s(limits);
  const HeadState state = s.Scan(bytes);
  return {state, s.head_size()};
}
// Each call passes the whole prefix so far, not just the new byte. The loop ends at the first
// state other than kIncomplete, so bytes after a finished head are not scanned; empty input never
// enters it and stays kIncomplete.
std::pair<HeadState, size_t> ScanTrickled(const std::string& bytes, HeadLimits limits) {
  HeadScanner s(limits);
  HeadState state = HeadState::kIncomplete;
  for (size_t n = 1; n <= bytes.size() && state == HeadState::kIncomplete; ++n) {
    state = s.Scan(std::string_view(bytes).substr(0, n));
  }
  return {state, s.head_size()};
}

TEST(HeadScannerTest, FindsTheEndOrALimit) {
  // 64 bytes of head, 2 field lines.
  const HeadLimits limits{64, 2};
  const std::string line = "GET / HTTP/1.1\r\n";  // 16 bytes
  struct Case {
    const char* name;
    std::string bytes;
    HeadState state;
    size_t head_size;
  };
  // head_size counts through the blank line and stays 0 unless the head is complete. With the
  // 16-byte request line, no fields give 16 + 2 = 18, and two fields give 16 + 6 + 6 + 2 = 30,
  // leaving out the 4 bytes of body. The byte limit is inclusive: 16 + 3 + 41 + 4 = 64 passes, one
  // more 'x' does not. Without an end, 63 bytes may still finish but 64 cannot.
  const std::vector<Case> cases = {
      {"no fields", line + "\r\n", HeadState::kComplete, 18},
      {"two fields, then a body", line + "A: 1\r\nB: 2\r\n\r\nbody", HeadState::kComplete, 30},
      {"three fields", line + "A: 1\r\nB: 2\r\nC: 3\r\n\r\n", HeadState::kTooLarge, 0},
      {"not finished", line + "A: 1\r\n", HeadState::kIncomplete, 0},
      {"bare LF lines do not end it", line + "\n\n", HeadState::kIncomplete, 0},
      {"bare LF lines count as fields", line + "\n\n\n", HeadState::kTooLarge, 0},
      {"a blank first line is the request line", "\r\n\r\n", HeadState::kComplete, 4},
      {"exactly 64 bytes", line + "A: " + std::string(41, 'x') + "\r\n\r\n", HeadState::kComplete,
       64},
      {"65 bytes", line + "A: " + std::string(42, 'x') + "\r\n\r\n", HeadState::kTooLarge, 0},
      {"no line end in 64 bytes", std::string(64, 'x'), HeadState::kTooLarge, 0},
      {"63 bytes, not finished", std::string(63, 'x'), HeadState::kIncomplete, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto whole = ScanWhole(c.bytes, limits);
    EXPECT_EQ(whole.first, c.state);
    EXPECT_EQ(whole.second, c.head_size);
    // Compares state and size together: how the bytes were split up on arrival must not change the
    // outcome.
    EXPECT_EQ(ScanTrickled(c.bytes, limits), whole);
  }
}

TEST(QueryValuesTest, OneValuePerOccurrenceAsWritten) {
  using V = std::vector<std::string>;
  struct Case {
    const char* target;
    V values;
  };
  // Names are compared after decoding, so "db%42ranch" matches, but by case and in full. In values
  // '+' becomes a space and the cut-off escape "%2" stays as it is. An empty piece between "&&"
  // yields nothing, a bare name yields "", and only the first '=' separates, so "==main" gives
  // "=main".
  for (const Case& c : {Case{"/p?dbBranch=main", V{"main"}},
                        Case{"/p?dbBranch=main&dbBranch=main", V{"main", "main"}},
                        Case{"/p?x=1&dbBranch=dev&&dbBranch", V{"dev", ""}},
                        Case{"/p?db%42ranch=ma%69n&dbBranch=a+b%2", V{"main", "a b%2"}},
                        Case{"/p?dbbranch=main&dbBranchX=main&xdbBranch=main", V{}},
                        Case{"/p", V{}}, Case{"/p?", V{}}, Case{"/p?dbBranch==main", V{"=main"}}}) {
    EXPECT_EQ(QueryValues(c.target, "dbBranch"), c.values) << c.target;
  }
}

TEST(ParseAccessKeyTest, SplitsAtTheFirstAndLastUnderscore) {
  struct Case {
    const char* key;
    int64_t tenant;
    const char* app;
    const char* env;
  };
  // Only the outer underscores separate: "7_my_long_app_canary-1" gives tenant 7, env "canary-1"
  // and everything between as the app. The last row has an 18-digit tenant.
  for (const Case& c :
       {Case{"1001_demo_prod", 1001, "demo", "prod"},
        Case{"7_my_long_app_canary-1", 7, "my_long_app", "canary-1"}, Case{"0_a_b", 0, "a", "b"},
        Case{"999999999999999999_x.y_z", 999999999999999999, "x.y", "z"}}) {
    SCOPED_TRACE(c.key);
    const auto k = ParseAccessKey(c.key);
    // Must be an ASSERT: the lines below dereference the optional.
    ASSERT_TRUE(k.has_value());
    EXPECT_EQ(k->key, c.key);
    EXPECT_EQ(k->tenant_id, c.tenant);
    EXPECT_EQ(k->app_id, c.app);
    EXPECT_EQ(k->env, c.env);
  }
}

TEST(ParseAccessKeyTest, RefusesKeysOutsideTheFormat) {
  // The 19-digit tenant would still fit an int64_t, yet it is refused. In "1001_demo_pr_od?" the
  // extra underscore is fine, as it falls to the app; the '?' in the env is what fails.
  for (const char* key : {"", "demo", "1001_demo", "x1_demo_prod", "-1_demo_prod", "1001__prod",
                          "1001_demo_", "_demo_prod", "1001_de/mo_prod", "1001_demo_pr_od?",
                          "1001_demo_pr od", "1234567890123456789_demo_prod"}) {
    EXPECT_FALSE(ParseAccessKey(key).has_value()) << key;
  }
  // Well formed apart from its length of 2 + 300 + 2 = 304 characters.
  EXPECT_FALSE(ParseAccessKey("1_" + std::string(300, 'a') + "_p").has_value());
}

TEST(ParseFaultPlanTest, ReadsEveryItem) {
  const auto f = ParseFaultPlan("status=503,delay=250,truncate,not-json");
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->status, 503);
  EXPECT_EQ(f->delay, std::chrono::milliseconds(250));
  EXPECT_TRUE(f->truncate);
  EXPECT_TRUE(f->not_json);
  EXPECT_TRUE(f->ReplacesAnswer());

  // A delay only postpones the answer, so by itself it does not count as replacing it.
  const auto delay_only = ParseFaultPlan("delay=10");
  ASSERT_TRUE(delay_only.has_value());
  EXPECT_FALSE(delay_only->ReplacesAnswer());
}

TEST(ParseFaultPlanTest, RefusesUnknownItemsAndValuesOutOfRange) {
  // 99 and 600 lie just outside the accepted statuses and 60001 just above the longest delay.
  // "5x0" shows that a number must be read to its end, and "truncate,boom" that one bad item voids
  // the whole plan.
  for (const char* plan : {"", ",", "explode", "status=", "status=99", "status=600", "status=5x0",
                           "delay=-1", "delay=60001", "truncate,boom"}) {
    EXPECT_FALSE(ParseFaultPlan(plan).has_value()) << plan;
  }
}

TEST(ParseCommandLineTest, ServeFlagsInBothSpellings) {
  const auto p = ParseCommandLine({"serve", "--listen", "::1", "--port=8080", "--store", "s.db",
                                   "--prefix=", "--quota", "3", "--mem0-host", "http://m",
                                   "--tls-cert", "c", "--tls-key=k", "--test-faults"});
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.command, Command::kServe);
  EXPECT_EQ(p.serve.listen, "::1");
  EXPECT_EQ(p.serve.port, 8080);
  EXPECT_EQ(p.serve.store, "s.db");
  // The default is not empty, so this shows that "--prefix=" sets an empty value instead of
  // counting as not given.
  EXPECT_EQ(p.serve.prefix, "");
  EXPECT_EQ(p.serve.quota, 3);
  EXPECT_EQ(p.serve.mem0_host, "http://m");
  EXPECT_EQ(p.serve.tls_cert, "c");
  EXPECT_EQ(p.serve.tls_key, "k");
  EXPECT_TRUE(p.serve.test_faults);
}

TEST(ParseCommandLineTest, Defaults) {
  const auto p = ParseCommandLine({"serve"});
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.serve.listen, "127.0.0.1");
  EXPECT_EQ(p.serve.port, 0);
  EXPECT_EQ(p.serve.prefix, "/zanth_innerapi");
  // No quota is kept apart from a quota of 0.
  EXPECT_FALSE(p.serve.quota.has_value());
  EXPECT_FALSE(p.serve.test_faults);
}

TEST(ParseCommandLineTest, HelpWinsEverywhere) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"help"}, {"--help"}, {"-h"}, {"serve", "--help"}, {"add-app", "-h"}}) {
    const auto p = ParseCommandLine(args);
    EXPECT_EQ(p.command, Command::kHelp);
    EXPECT_EQ(p.error, "");
  }
}

// Each time bound at its edge, the server's clock fixed: the last second a
// claim is accepted in and the first it is refused in.
TEST(AuthenticateTest, TimeClaimsAtTheEdgesOfTheLeeway) {
  // Declared before the store, so it is destroyed after it and the directory outlives the open
  // database.
  testsupport::ScopedTempDir dir;
  std::string error;
  auto store = Store::Open(dir.path() + "/s.db", OpenMode::kCreateIfMissing, &error);
  ASSERT_TRUE(store) << error;
  const App app{"1001_demo_prod", 1001, "demo", "prod", "secret-of-demo"};
  ASSERT_TRUE(store->AddApp(app, &error)) << error;
  constexpr int64_t kNow = 1'700'000'000;
  const TokenPolicy policy;  // 60 s leeway, lifetimes up to 3600 s
  struct Case {
    const char* name;
    int64_t iat, nbf, exp;
    int want;
  };
  // A want of 0 means accepted. A token counts as expired once exp + 60 <= now, so 59 s ago passes
  // and 60 s ago fails; iat and nbf may be up to and including 60 s ahead. The leeway also
  // stretches the lifetime: 1000 + 2660 = 3660 = 3600 + 60 passes, 3661 fails. Each refused row
  // breaks a single bound.
  const Case cases[] = {
      {"exp 59 s ago", kNow - 1800, kNow - 1800, kNow - 59, 0},
      {"exp 60 s ago", kNow - 1800, kNow - 1800, kNow - 60, 401},
      {"iat and nbf 60 s ahead", kNow + 60, kNow + 60, kNow + 1860, 0},
      {"iat 61 s ahead", kNow + 61, kNow, kNow + 1861, 401},
      {"nbf 61 s ahead", kNow, kNow + 61, kNow + 1800, 401},
      {"lifetime 3660 s", kNow - 1000, kNow - 1000, kNow + 2660, 0},
      {"lifetime 3661 s", kNow - 1000, kNow - 1000, kNow + 2661, 401},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from claims that are otherwise valid, so that only the times can decide the result.
    // They are replaced before signing because the signature covers them.
    nlohmann::json claims = devservertest::ToolClaims(app.access_key, 1001, "demo", kNow);
    claims["iat"] = c.iat;
    claims["nbf"] = c.nbf;
    claims["exp"] = c.exp;
    const AuthResult r =
        Authenticate(*store, "Bearer " + devservertest::SignWithLibjwt(claims, app.secret),
                     app.access_key, "demo", kNow, policy);
    EXPECT_EQ(r.status, c.want) << r.reason;
  }
}

TEST(SanitizeForLogTest, KeepsALineOneLine) {
  EXPECT_EQ(SanitizeForLog("canary-1"), "canary-1");
  // Space, newline, quote, backslash and DEL each turn into one '?', so the length is kept.
  EXPECT_EQ(SanitizeForLog("a b\nc\"d\\e\x7f"), "a?b?c?d?e?");
  // The limit counts the characters kept; the dots come on top, making 7 here.
  EXPECT_EQ(SanitizeForLog(std::string(10, 'x'), 4), "xxxx...");
}

}  // namespace
}  // namespace devserver
