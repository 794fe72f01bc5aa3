// The API client against local servers: method dispatch, default headers and
// query parameters and their precedence, the signed credentials and time
// limits.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "httpclient/api/client.h"
#include "httpclient/env.h"
#include "httpclient/http_error.h"
#include "support/raw_server.h"
#include "test_util.h"
#include "token_check.h"

namespace {

using namespace std::chrono_literals;
using namespace httpclient;
using api::APIClientOptions;
using api::NewAPIClient;
using api::RawRequest;
using httpclient_test::Captured;
using testsupport::RawServer;
namespace scripts = testsupport::scripts;

constexpr char kAccessKey[] = "AK-api-client-test";
// Part of the base URL rather than of a request's path, so the path a server sees shows that the
// client joins the two.
constexpr char kBasePath[] = "/zanth_innerapi";

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// One request as it arrived at a raw server.
struct Seen {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> query;    // as sent, not decoded
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;

  // The one value of header `name`: "<absent>", or "<N values>" when repeated.
  std::string Header(const std::string& name) const {
    const size_t n = headers.count(Lower(name));
    if (n == 0) return "<absent>";
    if (n > 1) return "<" + std::to_string(n) + " values>";
    return headers.find(Lower(name))->second;
  }
};

Seen Parse(const std::string& raw) {
  Seen s;
  const size_t line_end = raw.find("\r\n");
  const std::string line = raw.substr(0, line_end);
  const size_t sp1 = line.find(' ');
  const size_t sp2 = line.find(' ', sp1 + 1);
  s.method = line.substr(0, sp1);
  const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const size_t q = target.find('?');
  s.path = target.substr(0, q);
  if (q != std::string::npos) {
    const std::string query = target.substr(q + 1);
    for (size_t at = 0; at <= query.size();) {
      size_t amp = query.find('&', at);
      if (amp == std::string::npos) amp = query.size();
      const std::string pair = query.substr(at, amp - at);
      const size_t eq = pair.find('=');
      s.query.emplace(pair.substr(0, eq), eq == std::string::npos ? "" : pair.substr(eq + 1));
      at = amp + 1;
    }
  }
  for (const std::string& h : httpclient_test::HeaderLines(raw)) {
    const size_t colon = h.find(':');
    size_t v = colon + 1;
    while (v < h.size() && h[v] == ' ') ++v;
    s.headers.emplace(Lower(h.substr(0, colon)), h.substr(v));
  }
  const size_t head_end = raw.find("\r\n\r\n");
  if (head_end != std::string::npos) s.body = raw.substr(head_end + 4);
  return s;
}

// A raw server that answers every request 200 "ok" and keeps what it saw.
struct RecordingServer {
  // Must stay declared before `raw`: members are initialized in declaration order, and the handler
  // of `raw` is built from `cap`. Destruction runs the other way, so the server goes first.
  std::shared_ptr<Captured> cap = std::make_shared<Captured>();
  RawServer raw{httpclient_test::Recording(cap)};

  std::string BaseURL() const { return raw.URL() + kBasePath; }
  std::vector<Seen> Requests() {
    // The server's handler fills the list while the test runs, so it is read under the lock. The
    // caller gets parsed copies and holds no lock afterwards.
    std::lock_guard lock(cap->mu);
    std::vector<Seen> out;
    for (const std::string& r : cap->requests) out.push_back(Parse(r));
    return out;
  }
};

std::string BodyOf(const HttpResult& r) {
  // A marker text instead of a null dereference, so a missing body shows up as a failed comparison
  // in the test that asked for it.
  if (!r.response || !r.response->body) return "<no body>";
  return httpclient_test::ReadBody(*r.response);
}

const json::Value& SampleBody() {
  static const json::Value body(json::Value::Object{{"name", "n1"}, {"size", 3}});
  return body;
}
// The exact bytes SampleBody() is sent as: names in this order and no spaces, 22 bytes in all,
// which is also the Content-Length that MethodDispatch expects. Change the two together.
constexpr char kSampleJSON[] = R"({"name":"n1","size":3})";

// Other credentials, and no DEBUG or proxy settings, in the environment: what
// a request carries comes from the options alone.
class APIClientTest : public ::testing::Test {
 protected:
  ScopedEnv env_{{{"ZANTH_AUTHN_ACCESS_KEY", "AK-from-env"},
                  {"ZANTH_AUTHN_ACCESS_SECRET", "secret-from-env"}}};

  // Options that reach a local server with known credentials. The time limit makes a lost answer
  // fail after five seconds instead of hanging, and the access key, app and tenant are the values
  // EveryRequestIsSignedWithTheConfiguredKeys looks for in the token. Debug and Env are left for
  // each test to set.
  static APIClientOptions Options(const std::string& base) {
    APIClientOptions o;
    o.BaseURL = base;
    o.Timeout = 5s;
    o.AccessKey = kAccessKey;
    o.SecretKey = authtest::kSecret;
    o.AppID = "app-7";
    o.TenantID = 7;
    return o;
  }
};

TEST_F(APIClientTest, MethodDispatch) {
  struct Row {
    const char* method;
    bool with_body;
    const char* want_method;
    bool want_body;
  };
  // The method is matched in any letter case and sent in upper case, and an empty one means POST.
  // The GET and DELETE rows hand over a body and expect none to arrive, nor a Content-Type for it.
  const Row rows[] = {
      {"post", true, "POST", true},      {"", true, "POST", true},
      {"POST", false, "POST", false},    {"PUT", true, "PUT", true},
      {"Patch", true, "PATCH", true},    {"get", true, "GET", false},
      {"DELETE", true, "DELETE", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("method \"") + row.method + "\"");
    RecordingServer server;
    auto client = NewAPIClient(Options(server.BaseURL()));
    RawRequest req;
    req.Method = row.method;
    req.Path = "/v1/items";
    if (row.with_body) req.Body = SampleBody();
    HttpResult r = client->DoRawRequest(req);
    ASSERT_TRUE(r.err.ok()) << r.err.Text();
    ASSERT_NE(r.response, nullptr);
    EXPECT_EQ(r.response->StatusCode, 200);
    EXPECT_EQ(BodyOf(r), "ok");

    const auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, row.want_method);
    EXPECT_EQ(seen[0].path, std::string(kBasePath) + "/v1/items");
    EXPECT_EQ(seen[0].body, row.want_body ? kSampleJSON : "");
    EXPECT_EQ(seen[0].Header("Content-Type"), row.want_body ? "application/json" : "<absent>");
    EXPECT_EQ(seen[0].Header("Transfer-Encoding"), "<absent>");
    if (row.want_body) {
      EXPECT_EQ(seen[0].Header("Content-Length"), std::to_string(std::string(kSampleJSON).size()));
    } else if (seen[0].headers.count("content-length") != 0) {
      // For a request without a body, both leaving the header out and sending zero are accepted;
      // any other length would announce bytes that never come.
      EXPECT_EQ(seen[0].Header("Content-Length"), "0");
    }
    // Whatever the method, the defaults and the credentials go along.
    EXPECT_EQ(seen[0].Header("X-Trevix-BizSource"), "quilox");
    EXPECT_EQ(seen[0].Header("x-api-key"), kAccessKey);
    EXPECT_EQ(seen[0].Header("Authorization").rfind("Bearer ", 0), 0u);
    // Compares the whole query, so an unexpected extra parameter fails as well as a missing
    // default.
    EXPECT_EQ(seen[0].query, (std::multimap<std::string, std::string>{{"dbBranch", "main"}}));
  }
}

TEST_F(APIClientTest, UnsupportedMethodNeverReachesTheServer) {
  // The error names the method in upper case even when it was given as "trace".
  const std::pair<const char*, const char*> rows[] = {
      {"TRACE", "unsupported HTTP method: TRACE"},
      {"trace", "unsupported HTTP method: TRACE"},
      {"HEAD", "unsupported HTTP method: HEAD"},
      {"OPTIONS", "unsupported HTTP method: OPTIONS"},
  };
  RecordingServer server;
  auto client = NewAPIClient(Options(server.BaseURL()));
  for (const auto& [method, want] : rows) {
    SCOPED_TRACE(method);
    RawRequest req;
    req.Method = method;
    req.Path = "/v1/items";
    req.Body = SampleBody();
    HttpResult r = client->DoRawRequest(req);
    EXPECT_EQ(r.err.Text(), want);
    // The refusal is not an HttpError, so code that looks for one to read a status finds none
    // here.
    EXPECT_EQ(r.err.As<HttpError>(), nullptr);
    EXPECT_EQ(r.response, nullptr);
  }
  // No connection was accepted at all, which is stricter than no request having arrived: the
  // method is rejected before the client connects. One server serves all the rows, so the counts
  // cover each of them.
  EXPECT_EQ(server.raw.Accepted(), 0);
  EXPECT_EQ(server.cap->Count(), 0u);
}

// Built-in "X-Trevix-BizSource", then APIClientOptions::Headers, then Env as
// "x-qz-env", then the request's own headers: each later one wins, and one
// value goes out per name whatever the letter case each spells it in.
TEST_F(APIClientTest, HeaderPrecedence) {
  struct Row {
    const char* name;
    std::optional<HeaderMap> options;
    std::string env;
    std::optional<HeaderMap> request;
    // Values of X-Trevix-BizSource, x-qz-env and X-Team as received.
    const char* source;
    const char* qz_env;
    const char* team;
  };
  // An empty Env adds no header, so the row "options header x-qz-env without Env" still receives
  // "opt". In the last row the options and Env give opt, staging and opt, and the request's
  // differently spelled names replace all three with "req". Had any of them been added instead of
  // replaced, Header() would return "<2 values>".
  const Row rows[] = {
      {"built-in only", std::nullopt, "", std::nullopt, "quilox", "<absent>", "<absent>"},
      {"options add and override", HeaderMap{{"X-Trevix-BizSource", "opt"}, {"X-Team", "opt"}}, "",
       std::nullopt, "opt", "<absent>", "opt"},
      {"options override in lower case", HeaderMap{{"x-trevix-bizsource", "opt"}}, "", std::nullopt,
       "opt", "<absent>", "<absent>"},
      {"options header x-qz-env without Env", HeaderMap{{"X-Qz-Env", "opt"}}, "", std::nullopt,
       "quilox", "opt", "<absent>"},
      {"Env", std::nullopt, "staging", std::nullopt, "quilox", "staging", "<absent>"},
      {"Env over the options header", HeaderMap{{"x-qz-env", "opt"}}, "staging", std::nullopt,
       "quilox", "staging", "<absent>"},
      {"Env over the options header in another case", HeaderMap{{"X-QZ-ENV", "opt"}}, "staging",
       std::nullopt, "quilox", "staging", "<absent>"},
      {"request over everything", HeaderMap{{"X-Trevix-BizSource", "opt"}, {"X-Team", "opt"}},
       "staging", HeaderMap{{"x-trevix-bizsource", "req"}, {"X-QZ-ENV", "req"}, {"x-team", "req"}},
       "req", "req", "req"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RecordingServer server;
    APIClientOptions o = Options(server.BaseURL());
    o.Headers = row.options;
    o.Env = row.env;
    auto client = NewAPIClient(o);
    RawRequest req;
    req.Path = "/v1/items";
    req.Headers = row.request;
    HttpResult r = client->DoRawRequest(req);
    ASSERT_TRUE(r.err.ok()) << r.err.Text();
    const auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Header("X-Trevix-BizSource"), row.source);
    EXPECT_EQ(seen[0].Header("x-qz-env"), row.qz_env);
    EXPECT_EQ(seen[0].Header("X-Team"), row.team);
  }
}

// Default "dbBranch=main", then APIClientOptions::QueryParams, then the
// request's Params: each later one wins.
TEST_F(APIClientTest, QueryParameterPrecedence) {
  using Query = std::multimap<std::string, std::string>;
  struct Row {
    const char* name;
    std::optional<ParamMap> options;
    std::optional<ParamMap> request;
    Query want;
  };
  // The maps are merged name by name, not replaced as a whole. In the last row dbBranch=dev and
  // team=a survive from the options, the request's shared=req beats shared=opt, and page=2 is
  // added.
  const Row rows[] = {
      {"default only", std::nullopt, std::nullopt, Query{{"dbBranch", "main"}}},
      {"options override and add", ParamMap{{"dbBranch", "dev"}, {"team", "a"}}, std::nullopt,
       Query{{"dbBranch", "dev"}, {"team", "a"}}},
      {"request overrides the default", std::nullopt, ParamMap{{"dbBranch", "feature"}},
       Query{{"dbBranch", "feature"}}},
      {"request over options", ParamMap{{"dbBranch", "dev"}, {"shared", "opt"}, {"team", "a"}},
       ParamMap{{"shared", "req"}, {"page", "2"}},
       Query{{"dbBranch", "dev"}, {"page", "2"}, {"shared", "req"}, {"team", "a"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RecordingServer server;
    APIClientOptions o = Options(server.BaseURL());
    o.QueryParams = row.options;
    auto client = NewAPIClient(o);
    RawRequest req;
    req.Method = "GET";
    req.Path = "/v1/items";
    req.Params = row.request;
    HttpResult r = client->DoRawRequest(req);
    ASSERT_TRUE(r.err.ok()) << r.err.Text();
    const auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, std::string(kBasePath) + "/v1/items");
    // A multimap is sorted by name, so this checks names and values but not the order in which the
    // parameters stood in the URL.
    EXPECT_EQ(seen[0].query, row.want);
  }
}

// A request's own headers and parameters are its own: the next request of
// the same client goes out with the defaults again.
TEST_F(APIClientTest, PerRequestValuesDoNotStick) {
  // Both requests must go through one client: a value that leaked from the first into the client's
  // defaults could only show in the second.
  RecordingServer server;
  APIClientOptions o = Options(server.BaseURL());
  // Gives x-qz-env a default of its own, so the second request has a value to return to after the
  // first one overrode it.
  o.Env = "staging";
  auto client = NewAPIClient(o);
  RawRequest first;
  first.Path = "/v1/a";
  first.Params = ParamMap{{"dbBranch", "feature"}, {"page", "2"}};
  first.Headers = HeaderMap{{"X-Trevix-BizSource", "req"}, {"x-qz-env", "req"}};
  ASSERT_TRUE(client->DoRawRequest(first).err.ok());
  RawRequest second;
  second.Path = "/v1/b";
  ASSERT_TRUE(client->DoRawRequest(second).err.ok());

  const auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].query,
            (std::multimap<std::string, std::string>{{"dbBranch", "feature"}, {"page", "2"}}));
  EXPECT_EQ(seen[0].Header("X-Trevix-BizSource"), "req");
  EXPECT_EQ(seen[1].query, (std::multimap<std::string, std::string>{{"dbBranch", "main"}}));
  EXPECT_EQ(seen[1].Header("X-Trevix-BizSource"), "quilox");
  EXPECT_EQ(seen[1].Header("x-qz-env"), "staging");
}

// The bearer token is signed with the configured secret over the configured
// access key and claims; the environment holds other keys, and a request's
// own Authorization or x-api-key header does not replace them.
TEST_F(APIClientTest, EveryRequestIsSignedWithTheConfiguredKeys) {
  RecordingServer server;
  auto client = NewAPIClient(Options(server.BaseURL()));
  // The DELETE row spells both credential headers in other letter cases, so an override by exact
  // name would let them through. Had they gone out beside the real ones, Header() would report two
  // values and the checks below would fail.
  const std::pair<const char*, std::optional<HeaderMap>> rows[] = {
      {"GET", std::nullopt},
      {"POST", std::nullopt},
      {"DELETE", HeaderMap{{"authorization", "Bearer forged"}, {"X-API-KEY", "forged"}}},
  };
  for (const auto& [method, headers] : rows) {
    RawRequest req;
    req.Method = method;
    req.Path = "/v1/items";
    req.Headers = headers;
    HttpResult r = client->DoRawRequest(req);
    ASSERT_TRUE(r.err.ok()) << method << ": " << r.err.Text();
  }
  const auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 3u);
  for (const Seen& s : seen) {
    SCOPED_TRACE(s.method);
    EXPECT_EQ(s.Header("x-api-key"), kAccessKey);
    const std::string auth = s.Header("Authorization");
    ASSERT_EQ(auth.rfind("Bearer ", 0), 0u) << auth;
    // Skips the seven characters of "Bearer ". The token is checked with the secret from the
    // options, which differs from the one in the environment.
    const auto t = authtest::CheckToken(auth.substr(7), authtest::kSecret);
    EXPECT_EQ(t.claims["access_key"], kAccessKey);
    EXPECT_EQ(t.claims["app_id"], "app-7");
    EXPECT_EQ(t.claims["tenant_id"], 7);
  }
}

// A server that never answers: the client's or the request's own time limit
// ends the request as a transport failure. The other limit is an hour, so a
// limit that is not applied shows as a hang stopped by the test's timeout.
TEST_F(APIClientTest, TimeLimitsOfTheClientAndTheRequest) {
  struct Row {
    const char* name;
    std::chrono::nanoseconds client;
    std::chrono::nanoseconds request;
  };
  const Row rows[] = {
      {"client limit", 300ms, 0ns},
      {"request limit below the client's", 1h, 300ms},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RawServer server(scripts::NeverAnswer());
    APIClientOptions o = Options(server.URL());
    o.Timeout = row.client;
    auto client = NewAPIClient(o);
    RawRequest req;
    req.Path = "/v1/items";
    req.Timeout = row.request;
    HttpResult r = client->DoRawRequest(req);
    EXPECT_EQ(r.response, nullptr);
    const HttpError* he = r.err.As<HttpError>();
    ASSERT_NE(he, nullptr) << r.err.Text();
    EXPECT_EQ(he->StatusCode, 0);
    const std::string suffix = "context deadline exceeded";
    ASSERT_GE(he->Message.size(), suffix.size()) << he->Message;
    EXPECT_EQ(he->Message.substr(he->Message.size() - suffix.size()), suffix) << he->Message;
  }
}

}  // namespace
