// The platform plug-in installed by NewHttpClient, through real requests to
// a local server that records what arrives.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "auth/platform_interceptor.h"
#include "auth/token_manager_options.h"
#include "httpclient/client.h"
#include "httpclient/env.h"
#include "support/http_server.h"
#include "support/raw_server.h"
#include "token_check.h"

namespace {

using namespace std::chrono_literals;
using authtest::CheckToken;
using authtest::kSecret;
using httpclient::Context;
using httpclient::Error;
using httpclient::HeaderMap;
using httpclient::NewHttpClient;
using httpclient::PlatformClaims;
using httpclient::PlatformConfig;
using httpclient::RequestConfig;
using httpclient::ScopedEnv;

// Every header of every request, names lower-cased, in arrival order.
using Received = std::multimap<std::string, std::string>;
using Env = std::map<std::string, std::string>;

// A local server that records the headers of every request it answers.
class RecordingServer {
 public:
  RecordingServer() {
    // The handler is registered before Start, so the first request already finds it. It runs
    // outside the test's thread, which is why requests_ is touched under mu_ both here and in
    // Requests().
    server_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      Received headers;
      // HTTP header names ignore case, so they are folded here and tests look them up in lower
      // case. The multimap keeps a header that arrives twice as two entries, which One() then
      // reports.
      for (const auto& [name, value] : req.headers) headers.emplace(Lower(name), value);
      std::lock_guard lock(mu_);
      // The headers are stored before the answer is filled in, so a test that has its response can
      // read Requests() at once, without waiting.
      requests_.push_back(std::move(headers));
      res.set_content("ok", "text/plain");
    });
    server_.Start();
  }

  std::string URL() const { return server_.URL(); }
  std::vector<Received> Requests() {
    // The list is copied while the lock is held. The caller works on a snapshot that later
    // requests do not change.
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  static std::string Lower(std::string s) {
    // std::tolower is undefined for negative values other than EOF, hence the detour through
    // unsigned char where plain char is signed.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }

  std::mutex mu_;
  std::vector<Received> requests_;
  testsupport::TestHttpServer server_;  // last: stopped before the members its handler uses
};

// The one value of `name` in `r`; a test failure when there are several.
std::string One(const Received& r, const std::string& name) {
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
  // An absent header therefore records a failure and still yields a printable text.
  EXPECT_EQ(r.count(name), 1u) << name;
  auto it = r.find(name);
  return it == r.end() ? "<absent>" : it->second;
}

// Cuts the 7 characters of "Bearer " from the one authorization value, so "Bearer abc" gives
// "abc". A wrong scheme records a failure but does not stop the test; CheckToken then judges
// whatever text is left.
std::string BearerToken(const Received& r) {
  const std::string auth = One(r, "authorization");
  EXPECT_EQ(auth.rfind("Bearer ", 0), 0u) << auth;
  return auth.size() > 7 ? auth.substr(7) : "";
}

// The ASSERTs leave only this helper, not the calling test, so tests check the number of recorded
// requests themselves before indexing into them. A null `config` means the request carries no
// settings of its own.
void ExpectGetOK(httpclient::HttpClient& client, const std::string& path,
                 const RequestConfig* config = nullptr) {
  auto [resp, err] = client.Get(Context::Background(), path, config);
  ASSERT_FALSE(err) << err.Text();
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->StatusCode, 200);
}

// A plug-in configuration that signs with the test secret as `accessKey`.
PlatformConfig SigningConfig(std::string accessKey) {
  // ExpireTime stays unset here, so tokens signed with this configuration get the default lifetime
  // of 1800 seconds.
  PlatformConfig config;
  config.Enabled = true;
  config.AccessKey = std::move(accessKey);
  config.SecretKey = kSecret;
  return config;
}

// GoogleTest builds a new fixture for each test, so every test starts with its own server and an
// empty list, and requests[0] is that test's first request.
class PlatformPluginTest : public testing::Test {
 protected:
  RecordingServer server;
};

TEST_F(PlatformPluginTest, ConfiguredCredentialsWinOverTheEnvironment) {
  // Both sources are filled with different values. Had the environment won, the header would read
  // "AK-env" and the signature would not verify under kSecret.
  ScopedEnv env(
      Env{{"ZANTH_AUTHN_ACCESS_KEY", "AK-env"}, {"ZANTH_AUTHN_ACCESS_SECRET", "env-secret"}});
  const auto defaults =
      std::make_shared<const PlatformClaims>(PlatformClaims{7, "", "app-1", "", ""});
  PlatformConfig config = SigningConfig("AK-conf");
  config.DefaultClaims = defaults;
  auto client = NewHttpClient(server.URL(), 5s, nullptr, &config);
  ExpectGetOK(*client, "/items");

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(One(requests[0], "x-api-key"), "AK-conf");
  const auto t = CheckToken(BearerToken(requests[0]), kSecret);
  // Empty claims are left out of the payload instead of being signed as "": the user, the fourth
  // and the fifth field are empty above, so only tenant_id and app_id stand between access_key and
  // iss. The comparison also fixes the member order.
  EXPECT_EQ(t.keys, (std::vector<std::string>{"access_key", "tenant_id", "app_id", "iss", "iat",
                                              "nbf", "exp", "jti"}));
  EXPECT_EQ(t.claims["access_key"], "AK-conf");
  EXPECT_EQ(t.claims["tenant_id"], 7);
  EXPECT_EQ(t.claims["app_id"], "app-1");
  EXPECT_EQ(t.claims["exp"].get<int64_t>() - t.claims["iat"].get<int64_t>(), 1800);
}

// The client shares the default claims: the caller may let go of its own
// pointer (or its whole config) right after building the client.
TEST_F(PlatformPluginTest, DefaultClaimsLiveAsLongAsTheClient) {
  PlatformConfig config = SigningConfig("AK");
  config.DefaultClaims =
      std::make_shared<const PlatformClaims>(PlatformClaims{3, "", "app-9", "", ""});
  auto client = NewHttpClient(server.URL(), 5s, nullptr, &config);
  // This drops the caller's only pointer to the claims, so from here on the record exists only if
  // the client holds a share of it. The request below is what would read it.
  config = PlatformConfig();
  ExpectGetOK(*client, "/items");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto t = CheckToken(BearerToken(requests[0]), kSecret);
  EXPECT_EQ(t.claims["tenant_id"], 3);
  EXPECT_EQ(t.claims["app_id"], "app-9");
}

// SetDefaultClaims puts a whole new record in force for the requests after it.
TEST_F(PlatformPluginTest, ReplacedDefaultClaimsAreSignedFromTheNextRequest) {
  PlatformConfig config = SigningConfig("AK");
  config.DefaultClaims =
      std::make_shared<const PlatformClaims>(PlatformClaims{3, "", "app-9", "", ""});
  auto client = NewHttpClient(server.URL(), 5s, nullptr, &config);
  ExpectGetOK(*client, "/items");
  // The new record is not merged with the old one. Its tenant is absent and its app empty, so
  // tenant_id and app_id vanish from the second token and user_id alone appears.
  client->SetDefaultClaims(
      std::make_shared<const PlatformClaims>(PlatformClaims{{}, "user-1", "", "", ""}));
  ExpectGetOK(*client, "/items");
  // Null is a valid argument and means no defaults: the third token carries only the access key
  // and the claims that every token has.
  client->SetDefaultClaims(nullptr);
  ExpectGetOK(*client, "/items");

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  const std::vector<std::vector<std::string>> want = {
      {"access_key", "tenant_id", "app_id", "iss", "iat", "nbf", "exp", "jti"},
      {"access_key", "user_id", "iss", "iat", "nbf", "exp", "jti"},
      {"access_key", "iss", "iat", "nbf", "exp", "jti"}};
  // Requests are recorded in arrival order and were sent one after another, so want[i] belongs to
  // the i-th set of defaults.
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(CheckToken(BearerToken(requests[i]), kSecret).keys, want[i]) << i;
  }
  EXPECT_EQ(CheckToken(BearerToken(requests[1]), kSecret).claims["user_id"], "user-1");

  // Without the plug-in there are no default claims to replace.
  auto plain = NewHttpClient(server.URL(), 5s);
  // The call must be harmless on a client built without a platform configuration, whose token
  // cache size reads as 0.
  plain->SetDefaultClaims(config.DefaultClaims);
  EXPECT_EQ(plain->TokenCacheSize(), 0u);
}

TEST_F(PlatformPluginTest, EnvironmentFallbacksAreReadOnceAtRegistration) {
  // Declared outside the block below because the client has to outlive the environment it was
  // built in.
  std::unique_ptr<httpclient::HttpClient> client;
  PlatformConfig config;
  config.Enabled = true;
  config.ExpireTime = 90s;
  {
    ScopedEnv env(Env{{"ZANTH_AUTHN_ACCESS_KEY", "AK-env"},
                      {"ZANTH_AUTHN_ACCESS_SECRET", kSecret},
                      {"ZANTH_AUTHN_INNERAPI_DOMAIN", server.URL()}});
    client = NewHttpClient("", 5s, nullptr, &config);
  }
  // A second environment is in force when the request is sent. A client that read its variables
  // late would show "AK-later", sign with the wrong secret or connect to port 1 instead of the
  // recording server.
  ScopedEnv later(Env{{"ZANTH_AUTHN_ACCESS_KEY", "AK-later"},
                      {"ZANTH_AUTHN_ACCESS_SECRET", "later-secret"},
                      {"ZANTH_AUTHN_INNERAPI_DOMAIN", "http://127.0.0.1:1"}});
  EXPECT_EQ(client->GetBaseURL(), server.URL());
  ExpectGetOK(*client, "/items");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(One(requests[0], "x-api-key"), "AK-env");
  const auto t = CheckToken(BearerToken(requests[0]), kSecret);
  EXPECT_EQ(t.claims["iss"], "AK-env");
  // The 90 s set in the configuration appear in the token as whole seconds, replacing the default
  // 1800.
  EXPECT_EQ(t.claims["exp"].get<int64_t>() - t.claims["iat"].get<int64_t>(), 90);
}

TEST_F(PlatformPluginTest, CustomVariableNamesReplaceTheDefaults) {
  // The default variables are set as well, to values that would break each check below. The test
  // so proves that a custom name replaces the default name and is not merely added to it.
  ScopedEnv env(Env{{"ZANTH_AUTHN_ACCESS_KEY", "AK-default-var"},
                    {"ZANTH_AUTHN_ACCESS_SECRET", "default-var-secret"},
                    {"ZANTH_AUTHN_INNERAPI_DOMAIN", "http://127.0.0.1:1"},
                    {"MY_AK", "AK-mine"},
                    {"MY_SECRET", kSecret},
                    {"MY_DOMAIN", server.URL()}});
  PlatformConfig config;
  config.Enabled = true;
  config.AccessKeyEnv = "MY_AK";
  config.SecretKeyEnv = "MY_SECRET";
  config.DomainEnv = "MY_DOMAIN";
  auto client = NewHttpClient("", 5s, nullptr, &config);
  EXPECT_EQ(client->GetBaseURL(), server.URL());
  ExpectGetOK(*client, "/items");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(One(requests[0], "x-api-key"), "AK-mine");
  // The returned claims are not needed: CheckToken records its own failures, and a signature valid
  // under kSecret shows that MY_SECRET was the variable read.
  CheckToken(BearerToken(requests[0]), kSecret);
}

TEST_F(PlatformPluginTest, BaseURLFallbackOnlyWhenTheClientHasNone) {
  ScopedEnv env(Env{{"ZANTH_AUTHN_INNERAPI_DOMAIN", "https://from-env.invalid"}});
  struct Case {
    const char* name;
    std::string clientBase;
    std::string configBase;
    std::string want;
  };
  // The environment holds a domain in all three rows, so each row shows which source wins: the
  // client's own URL, then the configuration's, then the variable. No request is sent; only
  // GetBaseURL is read.
  const Case cases[] = {
      {"client keeps its own", "https://own.invalid", "https://config.invalid",
       "https://own.invalid"},
      {"configuration before environment", "", "https://config.invalid", "https://config.invalid"},
      {"environment last", "", "", "https://from-env.invalid"},
  };
  for (const Case& c : cases) {
    PlatformConfig config;
    config.Enabled = true;
    config.BaseURL = c.configBase;
    EXPECT_EQ(NewHttpClient(c.clientBase, 5s, nullptr, &config)->GetBaseURL(), c.want) << c.name;
  }
  // The empty environment takes the place of the one set above, leaving no source at all. The
  // client is still built, and its base URL is empty.
  ScopedEnv none(Env{});
  PlatformConfig config;
  config.Enabled = true;
  EXPECT_EQ(NewHttpClient("", 5s, nullptr, &config)->GetBaseURL(), "");
}

TEST(PlatformPluginRaw, MissingCredentialsStillSendEmptyOnes) {
  // Byte-level server: an empty header value must still arrive as a header.
  std::mutex mu;
  std::string head;
  // The server is declared after `mu` and `head`, so it is destroyed before the variables its
  // handler writes to.
  testsupport::RawServer raw([&](testsupport::RawConnection& conn) {
    std::string request = conn.ReadRequest();
    {
      std::lock_guard lock(mu);
      head = std::move(request);
    }
    // Content-Length matches the two bytes of "ok", and the close is announced in the headers, so
    // the client sees a complete response before the connection ends.
    conn.Write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    conn.Close();
  });
  ScopedEnv env(Env{});
  PlatformConfig config;
  config.Enabled = true;
  auto client = NewHttpClient(raw.URL(), 5s, nullptr, &config);
  ExpectGetOK(*client, "/items");

  std::lock_guard lock(mu);
  std::string apiKeyLine;
  std::string token;
  size_t pos = 0;
  while (pos < head.size()) {
    // On a last line without CRLF, `eol` is npos: substr then takes the rest of the text and `pos`
    // jumps to the end, which stops the loop.
    const size_t eol = head.find("\r\n", pos);
    std::string line = head.substr(pos, eol - pos);
    pos = eol == std::string::npos ? head.size() : eol + 2;
    std::string lower = line;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Names are matched on the lower-cased copy, but the text is taken from the original line,
    // because base64url is case-sensitive and a folded token would no longer verify.
    if (lower.rfind("x-api-key:", 0) == 0) apiKeyLine = line;
    // "authorization: bearer " is 22 characters long (13 + 2 + 6 + 1), so the token starts at
    // index 22.
    if (lower.rfind("authorization: bearer ", 0) == 0) token = line.substr(22);
  }
  ASSERT_FALSE(apiKeyLine.empty()) << head;
  // "x-api-key:" fills indexes 0 to 9. From index 10 on only spaces may follow, which is how an
  // empty value looks on the wire.
  EXPECT_EQ(apiKeyLine.find_first_not_of(" ", 10), std::string::npos) << apiKeyLine;
  const auto t = CheckToken(token, "");  // signed under the empty key
  EXPECT_EQ(t.claims["access_key"], "");
  EXPECT_EQ(t.claims["iss"], "");
}

TEST_F(PlatformPluginTest, DisabledOrAbsentConfigurationSendsNeitherHeader) {
  // Enabled keeps its default while both credentials are filled in, so credentials alone must not
  // switch the plug-in on.
  PlatformConfig disabled;
  disabled.AccessKey = "AK";
  disabled.SecretKey = kSecret;
  ExpectGetOK(*NewHttpClient(server.URL(), 5s, nullptr, &disabled), "/a");
  ExpectGetOK(*NewHttpClient(server.URL(), 5s), "/b");
  for (const Received& r : server.Requests()) {
    EXPECT_EQ(r.count("authorization"), 0u);
    EXPECT_EQ(r.count("x-api-key"), 0u);
  }
}

TEST_F(PlatformPluginTest, PluginHeadersWinOverDefaultAndRequestHeaders) {
  PlatformConfig config = SigningConfig("AK");
  // The names differ in case from those of the plug-in on purpose. If replacing a header compared
  // names exactly, both spellings would arrive, and One() would fail on two values.
  const HeaderMap defaults{{"authorization", "Basic ZGVmYXVsdA=="}, {"X-Api-Key", "default-key"}};
  auto client = NewHttpClient(server.URL(), 5s, &defaults, &config);
  RequestConfig request;
  request.Headers = HeaderMap{{"Authorization", "Basic cmVxdWVzdA=="}, {"X-Trace", "1"}};
  ExpectGetOK(*client, "/items", &request);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  CheckToken(BearerToken(requests[0]), kSecret);
  EXPECT_EQ(One(requests[0], "x-api-key"), "AK");
  EXPECT_EQ(One(requests[0], "x-trace"), "1");
}

TEST_F(PlatformPluginTest, LaterInterceptorsSeeBothHeaders) {
  PlatformConfig config = SigningConfig("AK");
  auto client = NewHttpClient(server.URL(), 5s, nullptr, &config);
  HeaderMap seen;
  // Added after NewHttpClient has installed the plug-in, so it runs later in the chain and sees
  // the headers the plug-in has set on the request.
  client->Interceptors.Request.Use([&seen](RequestConfig& r) {
    if (r.Headers) seen = *r.Headers;
    return Error();
  });
  ExpectGetOK(*client, "/items");
  EXPECT_EQ(seen.count("Authorization"), 1u);
  EXPECT_EQ(seen["x-api-key"], "AK");
}

TEST_F(PlatformPluginTest, SameIdentitySameTokenOtherIdentityAnother) {
  const auto defaults = std::make_shared<const PlatformClaims>(PlatformClaims{1, "u", "", "", ""});
  PlatformConfig config = SigningConfig("AK");
  config.DefaultClaims = defaults;
  auto client = NewHttpClient(server.URL(), 5s, nullptr, &config);
  RequestConfig other;
  // Claims of a request are laid over the defaults field by field. Tenant 0 is a present value and
  // replaces 1, while the empty user counts as unset and falls back to "u".
  other.PlatformAuth = std::make_shared<PlatformClaims>(PlatformClaims{0, "", "", "", ""});
  ExpectGetOK(*client, "/1");
  ExpectGetOK(*client, "/2");
  ExpectGetOK(*client, "/3", &other);
  const auto r = server.Requests();
  ASSERT_EQ(r.size(), 3u);
  // Each signature draws a new jti, so equal tokens mean that the second request was served from
  // the cache.
  EXPECT_EQ(BearerToken(r[0]), BearerToken(r[1]));
  EXPECT_NE(BearerToken(r[0]), BearerToken(r[2]));
  const auto t = CheckToken(BearerToken(r[2]), kSecret);
  EXPECT_EQ(t.claims["tenant_id"], 0);
  EXPECT_EQ(t.claims["user_id"], "u");
  // The secret itself never travels.
  for (const Received& rec : r) {
    for (const auto& [name, value] : rec) EXPECT_EQ(value.find(kSecret), std::string::npos) << name;
  }
}

TEST_F(PlatformPluginTest, TheClientBoundsAndClearsItsTokenCache) {
  PlatformConfig config = SigningConfig("AK");
  config.MaxCachedTokens = 2;
  auto client = NewHttpClient(server.URL(), 5s, nullptr, &config);
  // With room for two tokens the cache goes {u1}, {u1, u2}, {u2, u3}, {u3, u1}: at each overflow
  // the token stored longest ago leaves.
  for (const char* user : {"u1", "u2", "u3", "u1"}) {
    RequestConfig as;
    as.PlatformAuth = std::make_shared<PlatformClaims>(PlatformClaims{{}, user, "", "", ""});
    ExpectGetOK(*client, "/", &as);
  }
  EXPECT_EQ(client->TokenCacheSize(), 2u);
  const auto r = server.Requests();
  ASSERT_EQ(r.size(), 4u);
  // u1 was dropped to make room for u3, so its second request signed anew.
  EXPECT_NE(BearerToken(r[0]), BearerToken(r[3]));

  client->ClearTokenCache();
  EXPECT_EQ(client->TokenCacheSize(), 0u);
  // A request without claims of its own is an identity too, so it fills one entry of the emptied
  // cache.
  ExpectGetOK(*client, "/");
  EXPECT_EQ(client->TokenCacheSize(), 1u);

  // Without the plug-in there is nothing to clear.
  auto plain = NewHttpClient(server.URL(), 5s);
  plain->ClearTokenCache();
  EXPECT_EQ(plain->TokenCacheSize(), 0u);
}

TEST_F(PlatformPluginTest, TokenFailureStopsTheChainAndNothingIsSent) {
  const Error cause = Error::New("marshal payload: json: unsupported value: NaN");
  httpclient::internal::TokenManagerOptions options;
  options.signer = [&](const httpclient::CustomClaims&) -> httpclient::Result<std::string> {
    return {"", cause};
  };
  auto tokens =
      httpclient::internal::NewJWTTokenManagerWithOptions({"AK", kSecret, 10min}, 1min, options);
  // The client is built without the plug-in and the interceptor is added by hand, since this is
  // how a token manager with a failing signer gets into the chain.
  auto client = NewHttpClient(server.URL(), 5s);
  client->Interceptors.Request.Use(httpclient::internal::NewPlatformAuthInterceptor(
      std::make_shared<httpclient::internal::DefaultClaims>("AK", nullptr), tokens));
  std::atomic<int> laterCalls{0};
  // This interceptor stands behind the failing one, so a count of zero shows that the chain
  // stopped at the error.
  client->Interceptors.Request.Use([&laterCalls](RequestConfig&) {
    ++laterCalls;
    return Error();
  });
  auto [resp, err] = client->Get(Context::Background(), "/items");
  EXPECT_FALSE(resp);
  // The interceptor puts its own prefix before the signer's text, yet Is() must still find the
  // original error inside the wrapped one.
  EXPECT_EQ(err.Text(), "generate JWT token: marshal payload: json: unsupported value: NaN");
  EXPECT_TRUE(err.Is(cause));
  EXPECT_EQ(err.Text().find(kSecret), std::string::npos);
  EXPECT_EQ(laterCalls.load(), 0);
  EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
