// Load, parseXApiKey and getEnvOrDefault, with the environment replaced in
// process through ScopedEnv.
#include "internal/config/config.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "httpclient/env.h"
#include "internal/config/exit.h"

namespace zorvanta::config {
namespace {

using Env = std::map<std::string, std::string>;

// The first part is the tenant, the last the environment, and whatever lies between is joined
// again with underscores as the app id. "1___" has the parts "1" and three empty ones, so the two
// middle ones join to "_". With fewer than two underscores, the whole key becomes the app id and
// the rest stays 0 and empty.
TEST(ParseXApiKeyTest, Table) {
  constexpr int64_t kMax = INT64_MAX;
  constexpr int64_t kMin = INT64_MIN;
  struct Case {
    std::string key;
    std::string app_id;
    int64_t tenant;
    std::string env;
  };
  // The number is read like a scan: leading blanks are skipped, a sign is optional, and digits
  // count up to the first other character, so "42abc" gives 42 and "0x10" gives 0. A line feed
  // before the number stops the scan, one after it does no harm. A value out of range becomes 0
  // and is not clamped: 9223372036854775808 is one above kMax, yet with a minus it is exactly
  // kMin.
  const Case cases[] = {
      // Parts.
      {"12_app_prod", "app", 12, "prod"},
      {"12_my_app_x_prod", "my_app_x", 12, "prod"},  // five parts
      {"12", "12", 0, ""},                           // one part
      {"12_app", "12_app", 0, ""},                   // two parts
      {"", "", 0, ""},
      {"12__prod", "", 12, "prod"},  // two underscores: empty app id
      {"__", "", 0, ""},
      {"1___", "_", 1, ""},
      {"_a_", "a", 0, ""},
      // The tenant number.
      {"abc_app_prod", "app", 0, "prod"},
      {"42abc_app_prod", "app", 42, "prod"},
      {"-42_app_prod", "app", -42, "prod"},
      {"+5_app_prod", "app", 5, "prod"},
      {"  7_app_prod", "app", 7, "prod"},
      {"\t\r\v\f7_app_prod", "app", 7, "prod"},
      {"\u00a0\u30007_app_prod", "app", 7, "prod"},
      {"\n7_app_prod", "app", 0, "prod"},  // a line feed before the number
      {" \r\n7_app_prod", "app", 0, "prod"},
      {"7\n_app_prod", "app", 7, "prod"},
      {"+_app_prod", "app", 0, "prod"},
      {"-_app_prod", "app", 0, "prod"},
      {"- 5_app_prod", "app", 0, "prod"},
      {"--5_app_prod", "app", 0, "prod"},
      {"0x10_app_prod", "app", 0, "prod"},
      {"007_app_prod", "app", 7, "prod"},
      {"9223372036854775807_app_prod", "app", kMax, "prod"},
      {"9223372036854775808_app_prod", "app", 0, "prod"},
      {"99999999999999999999999_app_prod", "app", 0, "prod"},
      {"-9223372036854775808_app_prod", "app", kMin, "prod"},
      {"-9223372036854775809_app_prod", "app", 0, "prod"},
      {"1 2_app_prod", "app", 1, "prod"},
      {"１２_app_prod", "app", 0, "prod"},  // full-width digits are no digits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const XApiKey got = parseXApiKey(c.key);
    EXPECT_EQ(got.AppID, c.app_id);
    EXPECT_EQ(got.TenantID, c.tenant);
    EXPECT_EQ(got.AppEnv, c.env);
  }
}

TEST(GetEnvOrDefaultTest, EmptyCountsAsUnset) {
  // "B" is present but empty and "C" is absent; both must give the default.
  httpclient::ScopedEnv env(Env{{"A", "x"}, {"B", ""}});
  EXPECT_EQ(getEnvOrDefault("A", "d"), "x");
  EXPECT_EQ(getEnvOrDefault("B", "d"), "d");
  EXPECT_EQ(getEnvOrDefault("C", "d"), "d");
}

TEST(LoadTest, FillsEveryField) {
  httpclient::ScopedEnv env(Env{{"ZANTH_AUTHN_ACCESS_KEY", "100_my_app_staging"},
                                {"ZANTH_AUTHN_ACCESS_SECRET", " secret "},
                                {"ZANTH_AUTHN_INNERAPI_DOMAIN", "http://127.0.0.1:1/x/"}});
  // The key splits into 100, "my_app" and "staging", while AccessKey keeps it whole. The canary
  // value comes from the argument, not from the environment.
  const Config c = Load("canary-1");
  EXPECT_EQ(c.InnerAPIHost, "http://127.0.0.1:1/x/");  // exactly as written
  EXPECT_EQ(c.AppID, "my_app");
  EXPECT_EQ(c.TenantID, 100);
  EXPECT_EQ(c.AppEnv, "staging");
  EXPECT_EQ(c.AccessKey, "100_my_app_staging");
  EXPECT_EQ(c.AccessSecret, " secret ");  // nothing is trimmed
  EXPECT_EQ(c.CanaryEnv, "canary-1");
  EXPECT_FALSE(c.Debug);
}

TEST(LoadTest, BuiltInBaseURLWhenTheDomainIsUnsetOrEmpty) {
  // The host comes from the same macro in each build, so the test itself fixes only the scheme and
  // the path.
  const std::string want = std::string("https://") + EXPECTED_INNERAPI_HOST + "/zanth_innerapi";
  EXPECT_EQ(DefaultInnerAPIBaseURL(), want);
  // The first entry leaves the domain out, the second sets it to an empty string; Load has to
  // treat them alike.
  for (const Env& extra : {Env{}, Env{{"ZANTH_AUTHN_INNERAPI_DOMAIN", ""}}}) {
    Env vars{{"ZANTH_AUTHN_ACCESS_KEY", "k"}, {"ZANTH_AUTHN_ACCESS_SECRET", "s"}};
    // insert keeps existing entries, but the names do not overlap, so this only adds the domain.
    vars.insert(extra.begin(), extra.end());
    httpclient::ScopedEnv env(vars);
    const Config c = Load("");
    EXPECT_EQ(c.InnerAPIHost, want);
    EXPECT_EQ(c.CanaryEnv, "");
    // A key without underscores: the whole key is the app id.
    EXPECT_EQ(c.AppID, "k");
    EXPECT_EQ(c.TenantID, 0);
    EXPECT_EQ(c.AppEnv, "");
  }
}

struct Exited {
  int64_t code;
  std::string line;
};

// Load must not go on after the exit, so the handler leaves by throwing, and the test can then
// look at the code and the line.
[[noreturn]] void ThrowExit(int64_t code, const std::string& line) { throw Exited{code, line}; }

class MissingCredentialsTest : public testing::Test {
 protected:
  void SetUp() override { SetExitHandlerForTesting(ThrowExit); }
  // TearDown also runs after a failed assertion, so the throwing handler cannot leak into a later
  // test.
  void TearDown() override { SetExitHandlerForTesting(nullptr); }
};

TEST_F(MissingCredentialsTest, EveryCombinationOfUnsetAndEmpty) {
  const std::string want =
      "{\"code\":2,\"message\":\"未找到鉴权配置。请设置 ZANTH_AUTHN_ACCESS_KEY + "
      "ZANTH_AUTHN_ACCESS_SECRET\",\"user_facing\":true,\"retry\":false}\n";
  // nullptr stands for a variable that is left out of the environment, "" for one that is set but
  // empty.
  const char* kKeys[] = {nullptr, "", "1_app_prod"};
  const char* kSecrets[] = {nullptr, "", "s"};
  int checked = 0;
  for (const char* key : kKeys) {
    for (const char* secret : kSecrets) {
      // Skips the single pair in which both values are usable, where Load would return normally.
      if (key != nullptr && *key != '\0' && secret != nullptr && *secret != '\0') continue;
      // The domain is set, so the credentials are the only thing that can be missing.
      Env vars{{"ZANTH_AUTHN_INNERAPI_DOMAIN", "http://127.0.0.1:1"}};
      if (key != nullptr) vars["ZANTH_AUTHN_ACCESS_KEY"] = key;
      if (secret != nullptr) vars["ZANTH_AUTHN_ACCESS_SECRET"] = secret;
      httpclient::ScopedEnv env(vars);
      SCOPED_TRACE(std::string("key=") + (key ? key : "<unset>") +
                   " secret=" + (secret ? secret : "<unset>"));
      try {
        Load("c");
        ADD_FAILURE() << "Load returned";
      } catch (const Exited& e) {
        EXPECT_EQ(e.code, 2);
        EXPECT_EQ(e.line, want);
        ++checked;
      }
    }
  }
  // Three keys times three secrets make nine pairs, less the skipped one. The count rises only in
  // the catch block, so it also shows that each remaining pair really ended in the exit.
  EXPECT_EQ(checked, 8);
}

}  // namespace
}  // namespace zorvanta::config
