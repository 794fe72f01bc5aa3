// The platform authentication interceptor called directly on request
// records: which claims it signs and how it sets the two headers.
#include "auth/platform_interceptor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "auth/token_manager_options.h"
#include "httpclient/client.h"
#include "token_check.h"

namespace {

using namespace std::chrono_literals;
using authtest::CheckToken;
using authtest::kSecret;
using httpclient::CustomClaims;
using httpclient::Error;
using httpclient::HeaderMap;
using httpclient::PlatformClaims;
using httpclient::RequestConfig;
using httpclient::Result;

// The access key matches the one in Defaults, and the secret is the one SignedClaims verifies
// with, so these must change together.
std::shared_ptr<httpclient::JWTTokenManager> Tokens() {
  return httpclient::JWTTokenManager::NewJWTTokenManager({"AK", kSecret, 10min}, 1min);
}

// A default-claims holder starting with `claims`.
std::shared_ptr<httpclient::internal::DefaultClaims> Defaults(
    std::shared_ptr<const PlatformClaims> claims) {
  // A null record is allowed and means there are no default claims.
  return std::make_shared<httpclient::internal::DefaultClaims>("AK", std::move(claims));
}

// The verified payload of the bearer token in `request`.
nlohmann::ordered_json SignedClaims(const RequestConfig& request) {
  // Call this only after the interceptor has succeeded: Headers must be set, and at() throws if
  // the header is missing.
  const std::string auth = request.Headers->at("Authorization");
  // rfind with position 0 tests only for a prefix. The prefix is 7 characters long, which is the
  // offset used to cut out the token.
  EXPECT_EQ(auth.rfind("Bearer ", 0), 0u) << auth;
  return CheckToken(auth.substr(7), kSecret).claims;
}

TEST(PlatformInterceptor, NoHeaderMapGetsExactlyTheTwoHeaders) {
  auto intercept = httpclient::internal::NewPlatformAuthInterceptor(Defaults(nullptr), Tokens());
  RequestConfig request;
  // The interceptor returns an Error that tests true on failure, so ASSERT_FALSE here means the
  // call succeeded.
  ASSERT_FALSE(intercept(request));
  ASSERT_TRUE(request.Headers);
  EXPECT_EQ(request.Headers->size(), 2u);
  EXPECT_EQ(request.Headers->at("x-api-key"), "AK");
  const auto claims = SignedClaims(request);
  std::vector<std::string> keys;
  for (const auto& item : claims.items()) keys.push_back(item.key());
  // With neither default nor request claims, the payload holds no identity beyond the access key,
  // and the optional keys are absent rather than empty.
  EXPECT_EQ(keys, (std::vector<std::string>{"access_key", "iss", "iat", "nbf", "exp", "jti"}));
  EXPECT_EQ(claims["access_key"], "AK");
}

TEST(PlatformInterceptor, ReplacesCallerHeadersWhateverTheirCase) {
  auto intercept = httpclient::internal::NewPlatformAuthInterceptor(Defaults(nullptr), Tokens());
  RequestConfig request;
  // The map's keys are case-sensitive, so it can hold two spellings of one header. Both must go,
  // or the request would carry the caller's credentials next to the signed token.
  request.Headers = HeaderMap{{"Authorization", "Basic dXNlcg=="},
                              {"authorization", "Basic b3RoZXI="},
                              {"X-API-KEY", "someone-else"},
                              {"X-Other", "kept"}};
  ASSERT_FALSE(intercept(request));
  // The token is different on each run, so the expected map borrows it from the result. This
  // comparison therefore proves only which headers remain and the two fixed values; the token
  // itself is verified by the call below.
  EXPECT_EQ(*request.Headers, (HeaderMap{{"Authorization", request.Headers->at("Authorization")},
                                         {"x-api-key", "AK"},
                                         {"X-Other", "kept"}}));
  SignedClaims(request);
}

TEST(PlatformInterceptor, DefaultsThenRequestOverridesFieldByField) {
  struct Case {
    const char* name;
    std::shared_ptr<const PlatformClaims> own;
    nlohmann::ordered_json want;  // the identity part of the payload
  };
  // The environment is left empty here, so app_env appears only in the case where the request
  // supplies it.
  const auto defaults = std::make_shared<const PlatformClaims>(
      PlatformClaims{5, "default-user", "app-1", "", "sb-1"});
  // A field set on the request wins and an unset one keeps the default. For the tenant, unset
  // means nullopt, so 0 replaces 5; for texts it means empty, so a request cannot blank out a
  // default user.
  const Case cases[] = {
      {"defaults only",
       nullptr,
       {{"tenant_id", 5},
        {"user_id", "default-user"},
        {"app_id", "app-1"},
        {"sandbox_id", "sb-1"}}},
      {"empty texts keep the defaults",
       std::make_shared<PlatformClaims>(PlatformClaims{std::nullopt, "", "", "", ""}),
       {{"tenant_id", 5},
        {"user_id", "default-user"},
        {"app_id", "app-1"},
        {"sandbox_id", "sb-1"}}},
      {"tenant 0 overrides",
       std::make_shared<PlatformClaims>(PlatformClaims{0, "", "", "", ""}),
       {{"tenant_id", 0},
        {"user_id", "default-user"},
        {"app_id", "app-1"},
        {"sandbox_id", "sb-1"}}},
      {"every field overrides",
       std::make_shared<PlatformClaims>(PlatformClaims{9, "u2", "app-2", "prod", "sb-2"}),
       {{"tenant_id", 9},
        {"user_id", "u2"},
        {"app_id", "app-2"},
        {"app_env", "prod"},
        {"sandbox_id", "sb-2"}}},
  };
  auto intercept = httpclient::internal::NewPlatformAuthInterceptor(Defaults(defaults), Tokens());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RequestConfig request;
    request.PlatformAuth = c.own;
    ASSERT_FALSE(intercept(request));
    auto claims = SignedClaims(request);
    // Removes the keys that are not under test, some of which change with every token, and leaves
    // only the identity to compare.
    for (const char* k : {"access_key", "iss", "iat", "nbf", "exp", "jti"}) claims.erase(k);
    EXPECT_EQ(claims, c.want) << claims.dump();
  }
}

TEST(PlatformInterceptor, DefaultClaimsAreReadAtEveryRequest) {
  // Deliberately not const: the holder shares this same object, so the test can edit it in place
  // afterwards.
  auto defaults = std::make_shared<PlatformClaims>(PlatformClaims{1, "first", "", "", ""});
  auto intercept = httpclient::internal::NewPlatformAuthInterceptor(Defaults(defaults), Tokens());
  RequestConfig a;
  ASSERT_FALSE(intercept(a));
  // The new user must also miss the token cached for the first one, or the second request would be
  // signed with the old identity.
  defaults->UserID = "second";  // between requests, never during one
  RequestConfig b;
  ASSERT_FALSE(intercept(b));
  EXPECT_EQ(SignedClaims(a)["user_id"], "first");
  EXPECT_EQ(SignedClaims(b)["user_id"], "second");
}

TEST(PlatformInterceptor, ReplacedDefaultsReachTheNextRequest) {
  const auto defaults =
      Defaults(std::make_shared<const PlatformClaims>(PlatformClaims{1, "first", "", "", ""}));
  auto intercept = httpclient::internal::NewPlatformAuthInterceptor(defaults, Tokens());
  RequestConfig a, b, c;
  ASSERT_FALSE(intercept(a));
  // The new record sets only the app. Tenant 1 and user "first" must both disappear, which a
  // field-by-field merge into the old defaults would get wrong.
  defaults->Replace(std::make_shared<const PlatformClaims>(PlatformClaims{{}, "", "app", "", ""}));
  ASSERT_FALSE(intercept(b));
  // Null clears the defaults, so the third request is back to the access key alone.
  defaults->Replace(nullptr);
  ASSERT_FALSE(intercept(c));
  // The whole record is replaced: no field of the old one stays behind.
  auto identity = [](const RequestConfig& r) {
    auto claims = SignedClaims(r);
    for (const char* k : {"access_key", "iss", "iat", "nbf", "exp", "jti"}) claims.erase(k);
    return claims;
  };
  EXPECT_EQ(identity(a), (nlohmann::ordered_json{{"tenant_id", 1}, {"user_id", "first"}}));
  EXPECT_EQ(identity(b), (nlohmann::ordered_json{{"app_id", "app"}}));
  // An empty object is spelled out because a default-constructed JSON value is null and would not
  // compare equal to it.
  EXPECT_EQ(identity(c), nlohmann::ordered_json::object());
}

TEST(PlatformInterceptor, SameIdentityReusesTokenAndOtherIdentityDoesNot) {
  auto intercept = httpclient::internal::NewPlatformAuthInterceptor(
      Defaults(std::make_shared<const PlatformClaims>(PlatformClaims{1, "u", "", "", ""})),
      Tokens());
  RequestConfig a, b, c;
  // Only the sandbox differs from the defaults, which is enough to make it another identity with
  // its own token.
  c.PlatformAuth = std::make_shared<PlatformClaims>(PlatformClaims{std::nullopt, "", "", "", "x"});
  ASSERT_FALSE(intercept(a));
  ASSERT_FALSE(intercept(b));
  ASSERT_FALSE(intercept(c));
  // Each newly signed token gets its own jti, so equal text proves that the second request reused
  // the first token.
  EXPECT_EQ(a.Headers->at("Authorization"), b.Headers->at("Authorization"));
  EXPECT_NE(a.Headers->at("Authorization"), c.Headers->at("Authorization"));
}

TEST(PlatformInterceptor, TokenFailureIsWrappedAndLeavesHeadersAlone) {
  const Error cause = Error::New("marshal payload: json: unsupported value: NaN");
  httpclient::internal::TokenManagerOptions options;
  // The stub signer always fails and holds the error by reference, so cause has to outlive the
  // token manager.
  options.signer = [&](const CustomClaims&) -> Result<std::string> { return {"", cause}; };
  auto tokens =
      httpclient::internal::NewJWTTokenManagerWithOptions({"AK", kSecret, 10min}, 1min, options);
  auto intercept = httpclient::internal::NewPlatformAuthInterceptor(Defaults(nullptr), tokens);

  RequestConfig request;
  request.Headers = HeaderMap{{"Authorization", "Basic x"}};
  const Error err = intercept(request);
  EXPECT_EQ(err.Text(), "generate JWT token: marshal payload: json: unsupported value: NaN");
  // Adding the prefix must keep the original error reachable, so callers can still test for the
  // cause.
  EXPECT_TRUE(err.Is(cause));
  // The signing secret must not end up in an error text, which callers may log.
  EXPECT_EQ(err.Text().find(kSecret), std::string::npos);
  // Headers are changed only once a token is at hand, so a failure leaves the caller's own
  // Authorization value in place.
  EXPECT_EQ(*request.Headers, (HeaderMap{{"Authorization", "Basic x"}}));

  RequestConfig bare;
  EXPECT_TRUE(intercept(bare));
  // A request that came without a header map must not be left with an empty one after a failure.
  EXPECT_FALSE(bare.Headers);
}

}  // namespace
