// The dev server binary driven over HTTP on 127.0.0.1: what it answers, what it
// refuses, what it keeps, and what it logs. Every test checks on tear-down
// that no server log holds the app's secret, a token sent or an API key issued.
#include "support/devserver.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <thread>

#include "raw_client.h"
#include "support/process.h"
#include "test_tokens.h"

namespace {

using devservertest::SignRaw;
using devservertest::SignWithLibjwt;
using devservertest::ToolClaims;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::DevServer;

// Starts real server processes on a store in a temporary directory and checks their answers, logs
// and files. The fixture registers one app, starts servers on request and signs tokens with that
// app's secret; a Call describes a request, Send turns it into HTTP and an Answer holds the
// result. Tokens and API keys are collected on the way, because the tear-down stops the servers
// and searches their logs for them. Tests that use a raw socket, a client of their own or threads
// bypass Provision and have to add the issued keys themselves. The command-line tests at the end
// run the binary once per check and look at exit code and output.
constexpr char kKey[] = "1001_demo_app_prod";
// Tenant and app have to match kKey: the number before its first underscore and the text between
// the first and the last one. A token whose claims differ from them is refused.
constexpr int64_t kTenant = 1001;
constexpr char kApp[] = "demo_app";
// The host handed out when a server is started without --mem0-host. Names under .invalid are
// reserved and never resolve.
constexpr char kDefaultHost[] = "https://mem0.devserver.invalid";

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// Running the dev server's own command line with a bare environment.
testsupport::ProcessOptions ToolOptions(std::chrono::seconds timeout) {
  testsupport::ProcessOptions o;
  o.env = testsupport::BaseEnv();
  o.timeout = timeout;
  return o;
}

std::string ProvisionPath(const std::string& app, const std::string& query = "dbBranch=main") {
  // An empty query drops the question mark too, which is how the case without dbBranch is built.
  // The defaults give /zanth_innerapi/v1/app/demo_app/vantrell/memory/provision?dbBranch=main for
  // kApp.
  return "/zanth_innerapi/v1/app/" + app + "/vantrell/memory/provision" +
         (query.empty() ? "" : "?" + query);
}

// One request as the tool would send it, with every part replaceable.
struct Call {
  std::string path = ProvisionPath(kApp);
  // For the optional members nullopt leaves the header out altogether. A default Call therefore
  // has a key and a business source but no token, and is unauthenticated until Bearer or a test
  // fills this in.
  std::optional<std::string> authorization;  // the whole header value
  std::optional<std::string> api_key = std::string(kKey);
  // Empty means that Send adds no X-Qz-Env header, not that it sends an empty one.
  std::string canary_env;
  std::optional<std::string> bizsource = std::string("quilox");
  httplib::Headers extra;
};

// The outcome of one Send. After a transport failure only ok and error mean anything; the status
// stays 0 and the body, headers and JSON stay empty.
struct Answer {
  bool ok = false;  // a complete HTTP response arrived
  httplib::Error error = httplib::Error::Success;
  int status = 0;
  std::string body;
  httplib::Headers headers;
  nlohmann::json json;  // the body parsed, or discarded when it is no JSON

  // A missing header and an empty one both give "", so the tests check for presence by comparing
  // with the empty string.
  std::string Header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
  // Gives "" for a refusal or a body that is not a JSON object. The check with contains comes
  // first because operator[] on a const json must not be used with an absent key.
  std::string ApiKey() const {
    return json.is_object() && json.contains("data") ? json["data"].value("apiKey", "") : "";
  }
};

// Sends one POST without a body over a client of its own. It touches no fixture state, so threads
// may call it at the same time, which is not true of Provision.
Answer Send(const DevServer& server, const Call& c) {
  httplib::Client client("127.0.0.1", server.port());
  client.set_connection_timeout(5);
  client.set_read_timeout(30);
  // The extra headers go in first and the named ones are added to them. Headers is a multimap, so
  // a name given in both places would be sent twice instead of being replaced.
  httplib::Headers h = c.extra;
  if (c.authorization) h.emplace("Authorization", *c.authorization);
  if (c.api_key) h.emplace("X-Api-Key", *c.api_key);
  if (!c.canary_env.empty()) h.emplace("X-Qz-Env", c.canary_env);
  if (c.bizsource) h.emplace("X-Trevix-Bizsource", *c.bizsource);
  const httplib::Result r = client.Post(c.path, h);
  Answer a;
  a.error = r.error();
  // Without a response there is nothing to dereference, so the error is stored before this return
  // and the rest after it.
  if (!r) return a;
  a.ok = true;
  a.status = r->status;
  a.body = r->body;
  a.headers = r->headers;
  // The last argument turns exceptions off: a body that is not JSON gives a discarded value, which
  // the fault tests look for with is_discarded().
  a.json = nlohmann::json::parse(a.body, nullptr, false);
  return a;
}

// Gives each test a directory, a store and a registered app of its own. The helpers record what
// must not reach a log, and TearDown makes the check for every server in servers_, so a test gets
// it without asking as long as it starts servers through that list.
class DevServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(testsupport::DevServerPath().empty());
    store_ = dir_.path() + "/store.db";
    app_ = testsupport::AddDevServerApp(store_, kKey);
    // An empty secret would also spoil the tear-down check, since the empty string is found in any
    // log.
    ASSERT_FALSE(app_.secret.empty());
  }

  // Stops each server before reading its log, so that late lines are included. Some tests have
  // stopped theirs already, so Stop has to bear a second call.
  void TearDown() override {
    for (auto& s : servers_) {
      s->Stop();
      const std::string log = s->Log();
      EXPECT_THAT(log, Not(HasSubstr(app_.secret)));
      // The access key is kept out of the log as well, although it is no secret on the scale of
      // the others.
      EXPECT_THAT(log, Not(HasSubstr(kKey)));
      for (const auto& t : tokens_) EXPECT_THAT(log, Not(HasSubstr(t)));
      for (const auto& k : api_keys_) EXPECT_THAT(log, Not(HasSubstr(k)));
    }
  }

  // Starts another server on the current store_ and keeps it until the fixture goes. The list
  // holds pointers, so a reference returned earlier stays valid when a second server is added. A
  // failed start is reported with EXPECT because ASSERT cannot be used in a function that returns
  // a value.
  DevServer& Start(const std::vector<std::string>& args = {}) {
    servers_.push_back(std::make_unique<DevServer>(store_, args));
    EXPECT_TRUE(servers_.back()->ok()) << servers_.back()->error();
    return *servers_.back();
  }

  // A token like the tool's, for the demo app, signed with its secret.
  std::string Token(const nlohmann::json& claims) {
    return Remember(SignWithLibjwt(claims, app_.secret));
  }
  // Signs fresh claims on each call, so a test that needs the same token twice, or needs one in
  // several threads, has to keep the string.
  std::string Token() { return Token(ToolClaims(kKey, kTenant, kApp, Now())); }
  // Notes a token for the log check and hands it back, so that it can wrap a signing call in the
  // middle of an expression. Tokens signed with a wrong key or algorithm go through here as well.
  std::string Remember(std::string token) {
    tokens_.push_back(token);
    return token;
  }

  // Fills in the header only. The token is not recorded here; that has been done by Token or
  // Remember.
  Call Bearer(const std::string& token) {
    Call c;
    c.authorization = "Bearer " + token;
    return c;
  }

  // Sends the call and records the key it was issued. It writes to api_keys_ without a lock, so
  // the threaded tests call Send and add their keys after joining.
  Answer Provision(const DevServer& server, Call c) {
    Answer a = Send(server, c);
    // An empty key must stay out of the set: it would match every log and fail the tear-down.
    if (!a.ApiKey().empty()) api_keys_.insert(a.ApiKey());
    return a;
  }
  Answer Provision(const DevServer& server, const std::string& canary_env = "") {
    Call c = Bearer(Token());
    c.canary_env = canary_env;
    return Provision(server, c);
  }

  // Declared ahead of servers_ and so destroyed after it; the directory with the store outlives
  // the servers that use it.
  testsupport::ScopedTempDir dir_;
  // Read at the moment Start is called. One test points it at a copy to run a server on that.
  std::string store_;
  testsupport::DevServerApp app_;
  std::vector<std::unique_ptr<DevServer>> servers_;
  std::vector<std::string> tokens_;
  std::set<std::string> api_keys_;
};

// Fixes the shape of a successful answer and shows that a second call repeats it.
TEST_F(DevServerTest, ProvisionAnswersWithThePlatformEnvelope) {
  DevServer& server = Start();
  const Answer a = Provision(server);
  ASSERT_TRUE(a.ok) << httplib::to_string(a.error);
  EXPECT_EQ(a.status, 200);
  EXPECT_THAT(a.Header("Content-Type"), HasSubstr("application/json"));
  ASSERT_TRUE(a.json.is_object()) << a.body;
  // The status code is text, "0" and not the number 0, for success as well as for errors.
  EXPECT_EQ(a.json["status_code"], "0");
  EXPECT_EQ(a.json["error_msg"], "");
  EXPECT_FALSE(a.json["data"]["projectID"].get<std::string>().empty());
  EXPECT_GE(a.json["data"]["apiKey"].get<std::string>().size(), 32u);
  EXPECT_EQ(a.json["data"]["host"], kDefaultHost);
  EXPECT_FALSE(a.Header("X-Qz-Logid").empty());
  EXPECT_FALSE(a.Header("X-Request-Id").empty());

  const Answer again = Provision(server);
  // The bodies are compared as bytes, so the second call has to return the same project, key and
  // host in the same layout. The two ids belong to the request and not to the project, and must
  // differ.
  EXPECT_EQ(again.body, a.body);
  EXPECT_NE(again.Header("X-Qz-Logid"), a.Header("X-Qz-Logid"));
  EXPECT_NE(again.Header("X-Request-Id"), a.Header("X-Request-Id"));
}

TEST_F(DevServerTest, ConfiguredMem0HostIsIssued) {
  DevServer& server = Start({"--mem0-host", "http://127.0.0.1:9"});
  const Answer a = Provision(server);
  ASSERT_EQ(a.status, 200) << a.body;
  // The issued host is the flag's value to the letter, in place of kDefaultHost.
  EXPECT_EQ(a.json["data"]["host"], "http://127.0.0.1:9");
}

TEST_F(DevServerTest, ProjectSurvivesARestart) {
  DevServer& first = Start();
  const Answer a = Provision(first);
  ASSERT_EQ(a.status, 200) << a.body;
  // The first server has to be gone before the second starts, so that the second can know the
  // project only from the store file.
  EXPECT_EQ(first.Stop(), 0);

  // A later run with another Mem0 host still hands out what was issued.
  DevServer& second = Start({"--mem0-host", "https://elsewhere.invalid"});
  const Answer b = Provision(second);
  ASSERT_EQ(b.status, 200) << b.body;
  // Compares the host too: it remains the one from the first run, and the new --mem0-host has no
  // effect on a project that exists.
  EXPECT_EQ(b.json["data"], a.json["data"]);
  EXPECT_EQ(testsupport::ListDevServerProjects(store_).size(), 1u);
}

TEST_F(DevServerTest, EachCanaryEnvGetsItsOwnProject) {
  DevServer& server = Start();
  std::set<std::string> keys;
  // The empty entry sends no environment header, and that counts as an environment of its own
  // beside the two named ones.
  for (const char* env : {"", "canary-a", "canary-b"}) {
    const Answer a = Provision(server, env);
    ASSERT_EQ(a.status, 200) << env << ": " << a.body;
    keys.insert(a.ApiKey());
  }
  EXPECT_EQ(keys.size(), 3u);
  // The two calls may run in either order; both must find the project made in the loop.
  EXPECT_EQ(Provision(server, "canary-a").ApiKey(), Provision(server, "canary-a").ApiKey());
  const auto projects = testsupport::ListDevServerProjects(store_);
  ASSERT_EQ(projects.size(), 3u);
  // The canary-a project was made second and is also second by name, so index 1 fits either order
  // of listing.
  EXPECT_THAT(projects[1], HasSubstr("\"canary_env\":\"canary-a\""));
}

TEST_F(DevServerTest, QuotaExhaustedAnswers200WithItsStatusCode) {
  // The app's first project uses up the quota of 1. The call for canary-a needs a second project
  // and is refused.
  DevServer& server = Start({"--quota", "1"});
  const Answer first = Provision(server);
  ASSERT_EQ(first.status, 200) << first.body;

  const Answer refused = Provision(server, "canary-a");
  // The refusal arrives as HTTP 200, so a client that looks only at the HTTP status would take it
  // for success. It has to read status_code, and there is no data member to fall back on.
  EXPECT_EQ(refused.status, 200);
  ASSERT_TRUE(refused.json.is_object()) << refused.body;
  EXPECT_EQ(refused.json["status_code"], "k_qm_2000006");
  EXPECT_FALSE(refused.json["error_msg"].get<std::string>().empty());
  EXPECT_FALSE(refused.json.contains("data"));

  // What was issued before the quota ran out is still handed out.
  EXPECT_EQ(Provision(server).ApiKey(), first.ApiKey());
  EXPECT_EQ(testsupport::ListDevServerProjects(store_).size(), 1u);
}

// A quota of 0 allows no project at all; it does not mean unlimited.
TEST_F(DevServerTest, ZeroQuotaRefusesTheFirstProject) {
  DevServer& server = Start({"--quota", "0"});
  const Answer a = Provision(server);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.json.value("status_code", ""), "k_qm_2000006");
  EXPECT_TRUE(testsupport::ListDevServerProjects(store_).empty());
}

// Everything that makes a token or a request unauthenticated: 401.
TEST_F(DevServerTest, UnauthenticatedRequestsGet401) {
  // Registered so that one case can use an access key the server knows but whose secret did not
  // sign the token.
  const testsupport::DevServerApp other = testsupport::AddDevServerApp(store_, "1001_other_prod");
  DevServer& server = Start();
  const int64_t now = Now();
  // Begins with a complete, valid set of claims and applies one change, so that a refusal can be
  // put down to that change alone.
  const auto claims = [&](auto&& change) {
    nlohmann::json c = ToolClaims(kKey, kTenant, kApp, now);
    change(c);
    return c;
  };
  // Replaces one claim, possibly with a value of the wrong type.
  const auto with = [&](const char* name, nlohmann::json value) {
    return claims([&](nlohmann::json& c) { c[name] = value; });
  };
  // Removes one claim, to show that the server requires it and does not fall back on a default.
  const auto without = [&](const char* name) {
    return claims([&](nlohmann::json& c) { c.erase(name); });
  };
  const std::string good = Token(ToolClaims(kKey, kTenant, kApp, now));
  // Takes the part between the two dots. In "h.p.s" they are at 1 and 3, so this is substr(2, 1),
  // which is "p".
  const std::string good_payload =
      good.substr(good.find('.') + 1, good.rfind('.') - good.find('.') - 1);
  const std::string forged_payload = devservertest::Base64Url(with("app_id", "other").dump());
  // Keeps the genuine header and signature around the changed payload. The signature no longer
  // fits, and it must be checked before the claims are believed.
  const std::string tampered =
      good.substr(0, good.find('.') + 1) + forged_payload + good.substr(good.rfind('.'));

  // The key defaults to the demo app's, so most rows give only the Authorization value; nullopt
  // leaves the key header out.
  struct Case {
    const char* name;
    std::optional<std::string> authorization;
    std::optional<std::string> api_key = std::string(kKey);
  };
  // A well-formed key that is never registered; its token is signed with the demo app's secret,
  // which must not help.
  const std::string ghost_key = "1001_ghost_prod";
  // The rows go from missing or malformed headers through signature and algorithm to single
  // claims. HS384 and HS512 are signed with the right secret and refused all the same, so the
  // algorithm is fixed and not taken from the token. A lifetime of 7200 seconds is too long, while
  // the clock-skew test has 3600 accepted.
  const std::vector<Case> cases = {
      {"no Authorization header", std::nullopt},
      {"not a bearer token", "Basic " + good},
      {"empty bearer token", "Bearer "},
      {"garbage token", "Bearer not.a.token"},
      {"no x-api-key", "Bearer " + good, std::nullopt},
      {"unknown access key",
       "Bearer " +
           Remember(SignWithLibjwt(ToolClaims(ghost_key, kTenant, "ghost", now), app_.secret)),
       ghost_key},
      {"key of another app, token signed with ours", "Bearer " + good, other.access_key},
      {"wrong secret",
       "Bearer " + Remember(SignWithLibjwt(ToolClaims(kKey, kTenant, kApp, now), "wrong"))},
      {"alg none", "Bearer " + Remember(SignWithLibjwt(ToolClaims(kKey, kTenant, kApp, now), "",
                                                       JWT_ALG_NONE))},
      {"alg none with the good signature",
       "Bearer " + Remember(devservertest::Base64Url(R"({"alg":"none","typ":"JWT"})") + "." +
                            good_payload + good.substr(good.rfind('.')))},
      {"alg HS384", "Bearer " + Remember(SignWithLibjwt(ToolClaims(kKey, kTenant, kApp, now),
                                                        app_.secret, JWT_ALG_HS384))},
      {"alg HS512", "Bearer " + Remember(SignWithLibjwt(ToolClaims(kKey, kTenant, kApp, now),
                                                        app_.secret, JWT_ALG_HS512))},
      {"alg spelled hs256",
       "Bearer " + Remember(SignRaw(R"({"alg":"hs256","typ":"JWT"})",
                                    ToolClaims(kKey, kTenant, kApp, now).dump(), app_.secret))},
      {"tampered payload", "Bearer " + Remember(tampered)},
      {"expired", "Bearer " + Token(claims([&](nlohmann::json& c) {
                    // Validity runs from now - 1900 to now - 100, an ordinary 1800 seconds. Only
                    // the end is wrong, and 100 seconds is more than the leeway covers.
                    c["iat"] = c["nbf"] = now - 1900;
                    c["exp"] = now - 100;
                  }))},
      {"not yet valid", "Bearer " + Token(with("nbf", now + 600))},
      {"issued in the future", "Bearer " + Token(claims([&](nlohmann::json& c) {
                                 // The lifetime is again 1800 seconds, from now + 600 to now +
                                 // 2400, so the start in the future is the one reason to refuse.
                                 c["iat"] = c["nbf"] = now + 600;
                                 c["exp"] = now + 2400;
                               }))},
      {"lifetime too long", "Bearer " + Token(with("exp", now + 7200))},
      {"exp before iat", "Bearer " + Token(with("exp", now - 10))},
      {"exp as text", "Bearer " + Token(with("exp", std::to_string(now + 1800)))},
      {"no exp", "Bearer " + Token(without("exp"))},
      {"no nbf", "Bearer " + Token(without("nbf"))},
      {"no iat", "Bearer " + Token(without("iat"))},
      {"wrong iss", "Bearer " + Token(with("iss", "1001_other_prod"))},
      {"wrong access_key", "Bearer " + Token(with("access_key", "1001_other_prod"))},
      {"no access_key", "Bearer " + Token(without("access_key"))},
      {"no tenant_id", "Bearer " + Token(without("tenant_id"))},
      {"tenant_id as text", "Bearer " + Token(with("tenant_id", "1001"))},
      {"no app_id", "Bearer " + Token(without("app_id"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Call call;
    call.authorization = c.authorization;
    call.api_key = c.api_key;
    const Answer a = Provision(server, call);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.status, 401) << a.body;
    ASSERT_TRUE(a.json.is_object()) << a.body;
    EXPECT_EQ(a.json["status_code"], "k_unauthorized");
    // An error text must not give the secret away to the caller either.
    EXPECT_THAT(a.body, Not(HasSubstr(app_.secret)));
    EXPECT_FALSE(a.Header("X-Qz-Logid").empty());
  }
  // Not one of the refused calls may leave a project behind; the check has to come before any
  // successful provisioning.
  EXPECT_TRUE(testsupport::ListDevServerProjects(store_).empty());
}

// Time claims at the edges of the 64-bit range, where a lifetime computed as a
// plain exp - iat wraps around and looks short. Each is refused.
TEST_F(DevServerTest, HostileTimeClaimsGet401) {
  DevServer& server = Start();
  const int64_t now = Now();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    const char* name;
    int64_t iat;
    int64_t nbf;
    int64_t exp;
  };
  // In the first row exp - iat is 2^64 - 1, which wraps to -1 in 64 bits and would pass a test for
  // "at most an hour". With iat at -2^62 the result is also negative. The row with iat now does
  // not wrap and is just far too long, and the last three put a single claim at an extreme.
  const std::vector<Case> cases = {
      {"exp 2^63-1, iat -2^63", kMin, now, kMax},
      {"exp 2^63-1, iat and nbf -2^63", kMin, kMin, kMax},
      {"exp 2^63-1, iat -2^62", kMin / 2, now, kMax},
      {"exp 2^63-1, iat now - 10^18", now - 1'000'000'000'000'000'000, now, kMax},
      {"exp 2^63-1, iat now", now, now, kMax},
      {"exp now + 1800, iat -2^63", kMin, now, now + 1800},
      {"exp -2^63", now, now, kMin},
      {"iat 2^63-1", kMax, now, now + 1800},
      {"nbf 2^63-1", now, kMax, now + 1800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Issuer, key, tenant and app stay valid, so the refusal can come only from the three times
    // set below.
    nlohmann::json claims = ToolClaims(kKey, kTenant, kApp, now);
    claims["iat"] = c.iat;
    claims["nbf"] = c.nbf;
    claims["exp"] = c.exp;
    const Answer a = Provision(server, Bearer(Token(claims)));
    ASSERT_TRUE(a.ok) << httplib::to_string(a.error);
    EXPECT_EQ(a.status, 401) << a.body;
    EXPECT_EQ(a.json.value("status_code", ""), "k_unauthorized");
  }
  // A wrapped lifetime that slipped through would show here as a project.
  EXPECT_TRUE(testsupport::ListDevServerProjects(store_).empty());
}

// A genuine, current token used for an app or tenant it was not issued for: 403.
TEST_F(DevServerTest, TokenForAnotherAppOrTenantGets403) {
  testsupport::AddDevServerApp(store_, "1001_other_prod");
  DevServer& server = Start();
  const int64_t now = Now();
  struct Case {
    const char* name;
    nlohmann::json claims;
    std::string path_app;
  };
  // The app named by the key, by the token and by the path must be one and the same. In the third
  // row token and path agree on "other", yet the key belongs to demo_app, so that is refused too.
  // Tenant 0 must not be read as "no tenant given" and let through.
  const std::vector<Case> cases = {
      {"token for another app", ToolClaims(kKey, kTenant, "other", now), kApp},
      {"another app's path", ToolClaims(kKey, kTenant, kApp, now), "other"},
      {"token and path of another app", ToolClaims(kKey, kTenant, "other", now), "other"},
      {"another tenant", ToolClaims(kKey, 2002, kApp, now), kApp},
      {"tenant 0", ToolClaims(kKey, 0, kApp, now), kApp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Signed with the right secret and with current times, so authentication succeeds and the
    // answer is 403 where the cases above get 401.
    Call call = Bearer(Token(c.claims));
    call.path = ProvisionPath(c.path_app);
    const Answer a = Provision(server, call);
    EXPECT_EQ(a.status, 403) << a.body;
    EXPECT_EQ(a.json.value("status_code", ""), "k_forbidden");
  }
  EXPECT_TRUE(testsupport::ListDevServerProjects(store_).empty());
}

TEST_F(DevServerTest, ClockSkewWithinTheLeewayIsAccepted) {
  DevServer& server = Start();
  const int64_t now = Now();
  // 30 seconds ahead is accepted here and 600 is refused in the 401 table; in the same way 20
  // seconds past the end is accepted below and 100 is refused. A change to the leeway must stay
  // between these values.
  nlohmann::json early = ToolClaims(kKey, kTenant, kApp, now + 30);  // caller's clock ahead
  nlohmann::json late = ToolClaims(kKey, kTenant, kApp, now - 1800);
  late["exp"] = now - 20;  // just expired by the caller's clock, within the leeway
  // An end one hour away is the longest lifetime tried that still passes.
  nlohmann::json hour = ToolClaims(kKey, kTenant, kApp, now);
  hour["exp"] = now + 3600;
  for (const auto& claims : {early, late, hour}) {
    const Answer a = Provision(server, Bearer(Token(claims)));
    EXPECT_EQ(a.status, 200) << claims.dump() << " " << a.body;
  }
}

TEST_F(DevServerTest, RequestsUnlikeTheToolsAreRefused) {
  DevServer& server = Start();
  struct Case {
    const char* name;
    std::string path;
    bool bizsource;
    int status;
  };
  // Each row is sent with a good token, so the status tells how the request's form was judged. In
  // the encoded row %42 is the letter B, so db%42ranch is dbBranch again: names have to be decoded
  // before they are counted. A repeated value is refused even when both copies say main.
  const std::vector<Case> cases = {
      {"no dbBranch", ProvisionPath(kApp, ""), true, 400},
      {"other dbBranch", ProvisionPath(kApp, "dbBranch=dev"), true, 400},
      {"dbBranch twice", ProvisionPath(kApp, "dbBranch=main&dbBranch=main"), true, 400},
      {"dbBranch twice, once encoded", ProvisionPath(kApp, "dbBranch=main&db%42ranch=main"), true,
       400},
      {"dbBranch main and dev", ProvisionPath(kApp, "dbBranch=main&dbBranch=dev"), true, 400},
      {"no business source", ProvisionPath(kApp), false, 400},
      {"unknown path", "/zanth_innerapi/v1/app/demo_app/vantrell/memory", true, 404},
      {"no prefix", "/v1/app/demo_app/vantrell/memory/provision?dbBranch=main", true, 404},
      {"fault path while faults are off", "/_fault/status=500" + ProvisionPath(kApp), true, 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Call call = Bearer(Token());
    call.path = c.path;
    // Resetting the optional omits the header; an empty string would still send it.
    if (!c.bizsource) call.bizsource.reset();
    const Answer a = Provision(server, call);
    EXPECT_EQ(a.status, c.status) << a.body;
    ASSERT_TRUE(a.json.is_object()) << a.body;
    // The default "0" makes a body without a status_code fail as well.
    EXPECT_NE(a.json.value("status_code", "0"), "0");
    EXPECT_FALSE(a.Header("X-Qz-Logid").empty());
    EXPECT_FALSE(a.Header("X-Request-Id").empty());
  }
  // A GET is no provisioning call either.
  httplib::Client client("127.0.0.1", server.port());
  // Sent without credentials and still answered with 404 and not 401, so the method and path are
  // judged before the token.
  const auto r = client.Get(ProvisionPath(kApp));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_TRUE(r->has_header("X-Qz-Logid"));
}

// Sends `request` as it stands on a new connection to `port` and reads the
// answer until the server closes. Gives up after 10 s, well beyond the 5 s
// the server waits for a body it wrongly expects.
std::string RawExchange(int port, const std::string& request) {
  // Close-on-exec keeps the socket from being inherited by processes that the tests start.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  timeval tv{10, 0};
  // Puts a limit on each read. When it runs out, read returns -1 and the loop below ends with
  // whatever has arrived.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string response;
  // If connecting fails or not all bytes are written, nothing is read and the result is "", which
  // the caller's check of the status line reports.
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
    char buf[4096];
    // Ends at 0, when the server has closed its side, or at -1 on an error. The request must
    // therefore ask for Connection: close, or the loop would wait for the timeout.
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
      response.append(buf, static_cast<size_t>(n));
    }
  }
  close(fd);
  return response;
}

// The tool sends no body. A POST with neither Content-Length nor
// Transfer-Encoding has none and must be answered as such, not taken for a
// body that never ends; for an unknown path as well.
TEST_F(DevServerTest, PostWithoutContentLengthIsAnsweredAtOnce) {
  DevServer& server = Start();
  // Begins with the end of the request line, so that the loop only has to put POST and a path in
  // front. There is no length field of either kind, which is the point of the test; an HTTP client
  // library might add one.
  const std::string headers = " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + Token() +
                              "\r\nX-Api-Key: " + kKey +
                              "\r\nX-Trevix-Bizsource: quilox\r\nConnection: close\r\n\r\n";
  struct Case {
    std::string path;
    const char* status_line;
  };
  for (const Case& c : {Case{ProvisionPath(kApp), "HTTP/1.1 200 "},
                        Case{"/zanth_innerapi/v1/nothing", "HTTP/1.1 404 "}}) {
    SCOPED_TRACE(c.path);
    // Waiting for a body would end in a 400 once the server's read limit ran out.
    const std::string response = RawExchange(server.port(), "POST " + c.path + headers);
    // rfind with position 0 can match only at the start, which makes it a test for a prefix.
    EXPECT_EQ(response.rfind(c.status_line, 0), 0u) << response;
    const auto body =
        nlohmann::json::parse(response.substr(response.find("\r\n\r\n") + 4), nullptr, false);
    ASSERT_TRUE(body.is_object()) << response;
    // This key did not pass through Provision, so it is recorded here for the log check.
    if (body.contains("data")) api_keys_.insert(body["data"].value("apiKey", ""));
  }
}

// The head of a provisioning request as the tool sends it (five fields),
// then `extra` (whole lines with CR LF), then the blank line.
std::string ToolHead(const std::string& token, const std::string& extra = "") {
  // Host, Authorization, X-Api-Key, X-Trevix-Bizsource and Connection are the five fields that the
  // limit cases subtract from their counts. Adding one here means changing those cases.
  return "POST " + ProvisionPath(kApp) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
         token + "\r\nX-Api-Key: " + kKey +
         "\r\nX-Trevix-Bizsource: quilox\r\nConnection: close\r\n" + extra + "\r\n";
}

// `count` filler header lines.
std::string FillerFields(int count) {
  std::string out;
  // The number makes each name different, so no line can be taken for a repeat of another.
  for (int i = 0; i < count; ++i) out += "X-Fill-" + std::to_string(i) + ": x\r\n";
  return out;
}

// Filler header lines that make ToolHead(token, filler) exactly `size` bytes
// long; each line stays under the 8 KiB a single line may take.
std::string FillTo(const std::string& token, size_t size) {
  std::string extra;
  for (int i = 0;; ++i) {
    // The whole head is measured again in each round, so the result is exact whatever the length
    // of the token.
    const size_t now = ToolHead(token, extra).size();
    // Reached with equality once the last line has filled the gap. A size below the bare head ends
    // here at once with no filler.
    if (now >= size) break;
    const std::string name = "X-Fill-" + std::to_string(i) + ": ";
    // The remainder must never be too short for a line of its own. With 4030 bytes left, a full
    // line would leave 30, so the next line takes 3966 and leaves 64. With 4064 left, a full line
    // already leaves 64.
    const size_t left = size - now;
    // Whole lines of 4000 bytes, leaving the last one room for its name.
    const size_t line = left <= 4000 ? left : (left - 4000 < 64 ? left - 64 : 4000);
    // A gap too small for a name and CR LF cannot be filled, so the head stays short of the size
    // asked for. The assertions on the sizes in the test below would show that.
    if (line < name.size() + 2) break;
    // The name, the padding and the two bytes of CR LF add up to exactly line bytes: for 64 and
    // the ten characters of "X-Fill-0: " the padding is 52.
    extra += name + std::string(line - name.size() - 2, 'x') + "\r\n";
  }
  return extra;
}

// The head (request line and header lines) may hold 64 fields and 32 KiB; past
// either limit the answer is 431 and the connection is closed.
TEST_F(DevServerTest, HeadLimitsAreEnforced) {
  DevServer& server = Start();
  // One token serves all rows, so the heads differ only in what the row adds.
  const std::string token = Token();
  constexpr size_t kMaxHead = size_t{32} * 1024;
  struct Case {
    const char* name;
    std::string head;
    int status;
  };
  // Each row breaks one limit where it can. The 1000 fields are at most 15 bytes each and stay
  // well below 32 KiB, so only their number is at fault. The 200 KiB take at most 52 lines, 57
  // fields with the fixed five, so only the size is. The last row breaks off inside the request
  // path and never ends that line.
  const std::vector<Case> cases = {
      {"64 fields", ToolHead(token, FillerFields(64 - 5)), 200},
      {"65 fields", ToolHead(token, FillerFields(65 - 5)), 431},
      {"1000 fields", ToolHead(token, FillerFields(1000)), 431},
      {"exactly 32 KiB", ToolHead(token, FillTo(token, kMaxHead)), 200},
      {"32 KiB and one byte", ToolHead(token, FillTo(token, kMaxHead + 1)), 431},
      {"200 KiB in few fields", ToolHead(token, FillTo(token, size_t{200} * 1024)), 431},
      {"a field line of 40 KiB",
       ToolHead(token, "X-Big: " + std::string(size_t{40} * 1024, 'x') + "\r\n"), 431},
      {"no blank line in 64 KiB",
       ToolHead(token).substr(0, 50) + std::string(size_t{64} * 1024, 'x'), 431},
  };
  // Makes sure that FillTo met both sizes to the byte; otherwise the edge would not be tested. The
  // indexes depend on the order of the rows above.
  ASSERT_EQ(cases[3].head.size(), kMaxHead);
  ASSERT_EQ(cases[4].head.size(), kMaxHead + 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    devservertest::RawClient client(server.port());
    ASSERT_TRUE(client.ok());
    (void)client.Send(c.head);  // the server may stop reading at its limit
    // Holds for accepted heads too, because ToolHead asks for the connection to be closed.
    EXPECT_TRUE(client.ReadUntilClosed(std::chrono::seconds(10)));
    const std::string& response = client.received();
    EXPECT_EQ(response.rfind("HTTP/1.1 " + std::to_string(c.status) + " ", 0), 0u) << response;
    EXPECT_THAT(response, HasSubstr("X-Qz-Logid: "));
    const auto body =
        nlohmann::json::parse(response.substr(response.find("\r\n\r\n") + 4), nullptr, false);
    ASSERT_TRUE(body.is_object()) << response;
    if (c.status == 431) {
      EXPECT_EQ(body.value("status_code", ""), "k_http_431");
    } else {
      // Only an accepted head has been issued a key, and it came over the raw client, so it is
      // added by hand.
      api_keys_.insert(body["data"].value("apiKey", ""));
    }
  }
  // Each refusal has its line in the log, and the server serves on.
  EXPECT_EQ(Provision(server).status, 200);
  // Stopped first, so that the log is complete before its lines are counted.
  server.Stop();
  size_t refusals = 0;
  const std::string log = server.Log();
  // Counts the places where the status stands between spaces, moving on by one after each hit. Six
  // of the eight rows expect a 431.
  for (size_t at = 0; (at = log.find(" 431 ", at)) != std::string::npos; ++at) ++refusals;
  EXPECT_EQ(refusals, 6u);
}

// A body sent anyway is read and dropped, and the connection stays usable.
TEST_F(DevServerTest, BodiesAreIgnoredOnAKeptAliveConnection) {
  DevServer& server = Start();
  httplib::Client client("127.0.0.1", server.port());
  // All three posts go through this client and can share one connection. Bytes of a body left
  // unread would be taken for the start of the next request, so the second or third answer would
  // show it.
  client.set_keep_alive(true);
  const httplib::Headers h = {{"Authorization", "Bearer " + Token()},
                              {"X-Api-Key", kKey},
                              {"X-Trevix-Bizsource", "quilox"}};
  std::set<std::string> keys;
  for (const char* body : {"{\"x\":1}", "", "not json at all"}) {
    const auto r = client.Post(ProvisionPath(kApp), h, body, "application/json");
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->status, 200);
    keys.insert(nlohmann::json::parse(r->body)["data"].value("apiKey", ""));
  }
  api_keys_.insert(keys.begin(), keys.end());
  // The bodies had no influence: all three calls found the same project.
  EXPECT_EQ(keys.size(), 1u);
}

TEST_F(DevServerTest, ServedUnderAnotherPrefix) {
  DevServer& server = Start({"--prefix", "/api"});
  Call call = Bearer(Token());
  call.path = "/api/v1/app/demo_app/vantrell/memory/provision?dbBranch=main";
  EXPECT_EQ(Provision(server, call).status, 200);
  // Provision uses the default path, which is unknown to this server, so the prefix replaces the
  // default and is not added to it.
  EXPECT_EQ(Provision(server).status, 404);
}

// A client that sends the fault header gets the normal answer here. The fault in the path is
// covered by the 404 row of the table of refused requests.
TEST_F(DevServerTest, FaultSwitchesAreIgnoredUnlessEnabled) {
  DevServer& server = Start();
  Call call = Bearer(Token());
  call.extra = {{"X-Devserver-Fault", "status=500"}};
  const Answer a = Provision(server, call);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.json.value("status_code", ""), "0");
}

TEST_F(DevServerTest, FaultSwitchesWhenEnabled) {
  DevServer& server = Start({"--test-faults"});
  struct Case {
    const char* plan;
    bool in_path;  // chosen by the URL path instead of the header
    int status;
    bool json;
  };
  // Parts of a plan are joined by commas, as in status=502,not-json. An unknown word and a status
  // of 99 are answered with 400 instead of being ignored, so a misspelt plan cannot pass for a
  // normal answer.
  const std::vector<Case> cases = {
      {"status=500", false, 500, true}, {"status=503", true, 503, true},
      {"status=404", false, 404, true}, {"status=200", false, 200, true},
      {"not-json", false, 200, false},  {"status=502,not-json", true, 502, false},
      {"explode", false, 400, true},    {"status=99", false, 400, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plan);
    Call call;  // faults need no token
    if (c.in_path) {
      // As the tool would reach it, through a base URL with the fault in front.
      const std::string base = server.InnerApiUrl("/zanth_innerapi", c.plan);
      // Cuts off scheme, host and port and keeps the path, since Send opens the connection itself.
      call.path = base.substr(server.url().size()) + "/v1/app/demo_app/vantrell/memory/provision" +
                  "?dbBranch=main";
    } else {
      call.extra = {{"X-Devserver-Fault", c.plan}};
    }
    const Answer a = Provision(server, call);
    ASSERT_TRUE(a.ok) << httplib::to_string(a.error);
    EXPECT_EQ(a.status, c.status) << a.body;
    // Discarded means that the body did not parse, which is wanted only for the not-json plans.
    EXPECT_EQ(a.json.is_discarded(), !c.json) << a.body;
    if (c.json) {
      // Holds for status=200 as well: the forced answer never carries the success code.
      EXPECT_NE(a.json.value("status_code", "0"), "0");
    }
    EXPECT_FALSE(a.Header("X-Qz-Logid").empty());
  }
  // Even the plans that answer 200 must not have provisioned anything.
  EXPECT_TRUE(testsupport::ListDevServerProjects(store_).empty());
}

TEST_F(DevServerTest, TruncateFaultBreaksTheBodyOff) {
  DevServer& server = Start({"--test-faults"});
  for (const char* plan : {"truncate", "status=500,truncate"}) {
    SCOPED_TRACE(plan);
    Call call;
    call.extra = {{"X-Devserver-Fault", plan}};
    const Answer a = Provision(server, call);
    EXPECT_FALSE(a.ok);
    // A read error shows that the connection was made and then broke off during the answer; a
    // refused connection would give another error.
    EXPECT_EQ(a.error, httplib::Error::Read);
  }
  // The server itself carries on.
  EXPECT_EQ(Provision(server).status, 200);
}

TEST_F(DevServerTest, DelayFaultDelaysTheNormalAnswer) {
  DevServer& server = Start({"--test-faults"});
  // A plan with only a delay goes on to the ordinary handling, so unlike the other faults it needs
  // a valid token.
  Call call = Bearer(Token());
  call.extra = {{"X-Devserver-Fault", "delay=300"}};
  const auto start = std::chrono::steady_clock::now();
  const Answer a = Provision(server, call);
  // Only the lower bound is checked, because a slow machine could exceed any upper one. The steady
  // clock is not affected by changes to the system time.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_FALSE(a.ApiKey().empty());
}

TEST_F(DevServerTest, StopIsPromptDuringALongDelay) {
  DevServer& server = Start({"--test-faults"});
  // The call is left hanging on purpose and its result is ignored, as the server goes away
  // underneath it.
  std::thread waiter([&] {
    Call call;
    call.extra = {{"X-Devserver-Fault", "delay=60000"}};
    Send(server, call);
  });
  // Gives the request time to arrive, so that Stop meets a delay in progress.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(server.Stop(), 0);  // well before the 10-second kill of the helper
  // Destroying a thread that is still joinable would end the whole test program, and the lambda
  // refers to the local server.
  waiter.join();
}

// Many concurrent first calls for one app all get the one project.
TEST_F(DevServerTest, ConcurrentProvisionsShareOneProject) {
  DevServer& server = Start();
  // Made before the threads start, because Token writes to tokens_ without a lock.
  const std::string token = Token();
  constexpr int kThreads = 8;
  constexpr int kPerThread = 25;
  // The outer vector has its full size before the threads run and each thread appends only to its
  // own entry, so no lock is needed.
  std::vector<std::vector<Answer>> answers(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) answers[t].push_back(Send(server, Bearer(token)));
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> keys;
  int created = 0;
  for (const auto& per_thread : answers) {
    for (const Answer& a : per_thread) {
      EXPECT_EQ(a.status, 200) << a.body;
      keys.insert(a.ApiKey());
    }
  }
  api_keys_.insert(keys.begin(), keys.end());
  // A failed call would add the empty string as a second key, so one key means that all 200
  // answers agree.
  EXPECT_EQ(keys.size(), 1u);
  EXPECT_EQ(testsupport::ListDevServerProjects(store_).size(), 1u);
  server.Stop();
  const std::string log = server.Log();
  for (size_t at = 0; (at = log.find("outcome=\"created\"", at)) != std::string::npos; ++at)
    ++created;
  // The other 199 calls must have found the project. Two lines here would mean that two calls both
  // believed they had made it.
  EXPECT_EQ(created, 1);
}

// Two server processes on one store race for the first project.
TEST_F(DevServerTest, ServersSharingAStoreShareOneProject) {
  DevServer& a = Start();
  DevServer& b = Start();
  const std::string token = Token();
  constexpr int kThreads = 8;
  constexpr int kPerThread = 10;
  std::vector<std::vector<Answer>> answers(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Threads with an even number begin at a and the others at b, then each switches on every
        // call. Both servers thus get first calls at about the same time, which a lock inside one
        // process could not sort out.
        answers[t].push_back(Send((t + i) % 2 == 0 ? a : b, Bearer(token)));
      }
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> keys;
  for (const auto& per_thread : answers) {
    for (const Answer& ans : per_thread) {
      EXPECT_EQ(ans.status, 200) << ans.body;
      keys.insert(ans.ApiKey());
    }
  }
  api_keys_.insert(keys.begin(), keys.end());
  EXPECT_EQ(keys.size(), 1u);
  // Counted in the store itself, since equal keys alone would not reveal a project made and then
  // left unused.
  EXPECT_EQ(testsupport::ListDevServerProjects(store_).size(), 1u);
}

// On Linux, sockets that set SO_REUSEPORT can share a port, and connections would then be spread
// over both processes. The second start has to fail instead.
TEST_F(DevServerTest, ATakenPortIsNotShared) {
  DevServer& server = Start();
  const auto r =
      testsupport::RunProcess(testsupport::DevServerPath(),
                              {"serve", "--store", store_, "--port", std::to_string(server.port())},
                              ToolOptions(std::chrono::seconds(10)));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("cannot listen"));
  EXPECT_EQ(r.out, "");
}

TEST_F(DevServerTest, StoreFilesAreOwnerOnly) {
  const std::string fresh = dir_.path() + "/fresh.db";
  // This store does not exist beforehand, so the server has to create it with the right mode;
  // store_ was made when the app was registered.
  servers_.push_back(std::make_unique<DevServer>(fresh));
  ASSERT_TRUE(servers_.back()->ok()) << servers_.back()->error();
  DevServer& server = Start();
  // The provisioning writes to the store, and the server is still running when the modes are read.
  // SQLite removes the -wal file when the last connection closes.
  ASSERT_EQ(Provision(server).status, 200);
  for (const std::string& path : {store_, store_ + "-wal", fresh}) {
    SCOPED_TRACE(path);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type; 0600 is read and write for the
    // owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

// A copy of a store that broke off (an interrupted copy) is refused at start
// with one line naming it, and nothing is written to it: served from, it
// would give apps that had credentials new ones. The whole copy serves every
// app its old project. The store is a real one: 30 apps, each provisioned.
TEST_F(DevServerTest, StoreCutShortIsRefused) {
  constexpr int kApps = 30;
  constexpr int64_t kPageSize = 4096;  // SQLite's default, which the dev server keeps
  std::vector<testsupport::DevServerApp> apps;
  apps.reserve(kApps);
  for (int i = 0; i < kApps; ++i) {
    apps.push_back(testsupport::AddDevServerApp(store_, "1001_app" + std::to_string(i) + "_prod"));
  }
  // Returns the keys in the order of the apps, so that two runs can be compared as whole vectors.
  // Each token is signed with the secret of its own app.
  const auto provision_all = [&](const DevServer& server) {
    std::vector<std::string> keys;
    for (int i = 0; i < kApps; ++i) {
      const std::string app = "app" + std::to_string(i);
      Call call = Bearer(Remember(
          SignWithLibjwt(ToolClaims(apps[i].access_key, kTenant, app, Now()), apps[i].secret)));
      call.path = ProvisionPath(app);
      call.api_key = apps[i].access_key;
      const Answer a = Provision(server, call);
      EXPECT_EQ(a.status, 200) << a.body;
      keys.push_back(a.ApiKey());
    }
    return keys;
  };
  std::vector<std::string> issued;
  {
    DevServer& server = Start();
    issued = provision_all(server);
    // A clean stop comes before the file is copied: closing the last connection moves the contents
    // of the -wal file into the main file, which is the only one copied.
    ASSERT_EQ(server.Stop(), 0);
  }
  std::string bytes;
  {
    std::ifstream in(store_, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // An SQLite file consists of whole pages, so a remainder would mean that the page size assumed
  // here is wrong and the cuts fall elsewhere.
  ASSERT_EQ(static_cast<int64_t>(bytes.size()) % kPageSize, 0);
  // Leaves at least two pages even after the largest cut.
  ASSERT_GE(static_cast<int64_t>(bytes.size()), 4 * kPageSize);

  // Writes the saved bytes less the last cut ones under a name of its own. A cut of 0 gives the
  // whole copy used at the end.
  const auto copy_cut_by = [&](int64_t cut) {
    std::string path = dir_.path() + "/cut" + std::to_string(cut) + ".db";
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()) - cut);
    out.close();
    // Checked after close, since buffered data may fail to be written only then.
    EXPECT_TRUE(out) << path;
    return path;
  };
  // A server that starts runs until this kills it.
  const testsupport::ProcessOptions o = ToolOptions(std::chrono::seconds(10));
  // The cuts fall inside the last page, exactly on a page boundary and just beside it. After a cut
  // of 4096 or 8192 the size is still a multiple of the page size, so a test of the remainder
  // alone would miss the damage.
  for (const int64_t cut : {int64_t{1}, int64_t{100}, int64_t{2048}, kPageSize - 1, kPageSize,
                            kPageSize + 1, 2 * kPageSize}) {
    SCOPED_TRACE("cut by " + std::to_string(cut));
    const std::string copy = copy_cut_by(cut);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"serve", "--store", copy, "--port", "0"},
          {"list-projects", "--store", copy}}) {
      SCOPED_TRACE(args[0]);
      const auto r = testsupport::RunProcess(testsupport::DevServerPath(), args, o);
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.out, "");
      // The text in the parentheses is left open, as it may differ with the kind of cut.
      EXPECT_EQ(r.err.rfind("innerapi-devserver: store " + copy + " is damaged (", 0), 0u) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    struct stat st {};
    ASSERT_EQ(stat(copy.c_str(), &st), 0);
    // The same size as before the two runs, and no -wal beside it: neither command has written to
    // the copy.
    EXPECT_EQ(st.st_size, static_cast<off_t>(bytes.size()) - cut);
    EXPECT_NE(stat((copy + "-wal").c_str(), &st), 0);
  }

  // Set before Start, which opens whatever store_ names at that moment.
  store_ = copy_cut_by(0);
  DevServer& whole = Start();
  // Every app gets its old key, in the same order; a new key for even one of them would make the
  // vectors differ.
  EXPECT_EQ(provision_all(whole), issued);
  EXPECT_EQ(testsupport::ListDevServerProjects(store_).size(), static_cast<size_t>(kApps));
}

TEST_F(DevServerTest, LogHasOneLinePerRequestWithItsLogid) {
  DevServer& server = Start({"--test-faults"});
  std::vector<std::string> logids;
  logids.push_back(Provision(server).Header("X-Qz-Logid"));
  logids.push_back(Provision(server, "canary-a").Header("X-Qz-Logid"));
  // A default Call has no token, which gives the 401 looked for below.
  logids.push_back(Provision(server, Call{}).Header("X-Qz-Logid"));
  Call fault;
  fault.extra = {{"X-Devserver-Fault", "status=500"}};
  logids.push_back(Provision(server, fault).Header("X-Qz-Logid"));
  server.Stop();
  const std::string log = server.Log();
  // Exactly one line for each of the four requests, whether served, refused or faked, so the log
  // may hold no start or stop messages.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4);
  for (const auto& id : logids) {
    ASSERT_FALSE(id.empty());
    EXPECT_THAT(log, HasSubstr("logid=" + id));
  }
  EXPECT_THAT(log, HasSubstr("env=canary-a"));
  EXPECT_THAT(log, HasSubstr(" 401 "));
}

TEST_F(DevServerTest, ServesHttpsWithTheGivenCertificate) {
  const testsupport::TestTlsFiles tls = testsupport::WriteTestTlsFiles(dir_.path());
  ASSERT_FALSE(tls.ca_cert.empty());
  DevServer& server = Start({"--tls-cert", tls.server_cert, "--tls-key", tls.server_key});
  // The reported URL has to name the scheme, because callers build their requests from it.
  ASSERT_EQ(server.url().rfind("https://127.0.0.1:", 0), 0u) << server.url();

  const std::string token = Token();
  // Put together by hand, since Send speaks plain HTTP only.
  httplib::Headers h = {
      {"Authorization", "Bearer " + token}, {"X-Api-Key", kKey}, {"X-Trevix-Bizsource", "quilox"}};
  {
    httplib::SSLClient trusting("127.0.0.1", server.port());
    trusting.set_ca_cert_path(tls.ca_cert.c_str());
    // With verification on, a success means that the certificate chains to this CA and fits the
    // address 127.0.0.1.
    trusting.enable_server_certificate_verification(true);
    const auto r = trusting.Post(ProvisionPath(kApp), h);
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->status, 200);
    const auto j = nlohmann::json::parse(r->body, nullptr, false);
    ASSERT_TRUE(j.is_object()) << r->body;
    api_keys_.insert(j["data"].value("apiKey", ""));
  }
  {
    // Trusting only an unrelated CA: the handshake fails.
    testsupport::ScopedTempDir other_dir;
    // A second, separately made set, so its CA has not signed the certificate the server presents.
    const testsupport::TestTlsFiles other = testsupport::WriteTestTlsFiles(other_dir.path());
    httplib::SSLClient stranger("127.0.0.1", server.port());
    stranger.set_ca_cert_path(other.ca_cert.c_str());
    stranger.enable_server_certificate_verification(true);
    const auto r = stranger.Post(ProvisionPath(kApp), h);
    EXPECT_FALSE(r);
    // Names the cause: the server was reached and its certificate was turned down, which a mere
    // connection error would not prove.
    EXPECT_EQ(r.error(), httplib::Error::SSLServerVerification);
  }
}

TEST_F(DevServerTest, UnreadableCertificateStopsStartUp) {
  const std::string missing = dir_.path() + "/missing.pem";
  const auto r = testsupport::RunProcess(
      testsupport::DevServerPath(),
      {"serve", "--store", store_, "--tls-cert", missing, "--tls-key", missing},
      ToolOptions(std::chrono::seconds(30)));
  // A start that fails over a file gives 1, where mistakes on the command line give 2.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("TLS"));
  EXPECT_EQ(r.out, "");
}

TEST(DevServerCommandLineTest, HelpDescribesFlagsAndFaults) {
  const auto r = testsupport::RunProcess(testsupport::DevServerPath(), {"--help"},
                                         ToolOptions(std::chrono::seconds(30)));
  EXPECT_EQ(r.exit_code, 0);
  // The fault header and its plan words are looked for too, so the help has to follow when a plan
  // is added or renamed.
  for (const char* word : {"add-app", "serve", "--listen", "--port", "--store", "--prefix",
                           "--quota", "--mem0-host", "--tls-cert", "--tls-key", "--test-faults",
                           "X-Devserver-Fault", "truncate", "not-json", "delay=", "status="}) {
    EXPECT_THAT(r.out, HasSubstr(word));
  }
}

TEST(DevServerCommandLineTest, AddAppChecksTheKeyAndNeverReissues) {
  testsupport::ScopedTempDir dir;
  const std::string store = dir.path() + "/s.db";
  const testsupport::ProcessOptions o = ToolOptions(std::chrono::seconds(30));
  const std::string path = testsupport::DevServerPath();
  // A key needs a number, an app name and a last part, joined by underscores. The first two lack
  // the number, the next two have an empty app and an empty last part, and the last contains a
  // space.
  for (const char* bad :
       {"demo_prod", "abc_demo_prod", "1001__prod", "1001_demo_", "1001_de mo_prod"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(testsupport::RunProcess(path, {"add-app", "--store", store, bad}, o).exit_code, 2);
  }
  // The app name itself may contain underscores: 7 is the number, my_app the name and dev the last
  // part.
  const auto first =
      testsupport::RunProcess(path, {"add-app", "--store", store, "7_my_app_dev"}, o);
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_THAT(first.out, HasSubstr("export ZANTH_AUTHN_ACCESS_KEY=7_my_app_dev\n"));
  EXPECT_THAT(first.out,
              ::testing::ContainsRegex("export ZANTH_AUTHN_ACCESS_SECRET=[0-9a-f]{64}\n"));
  const auto again =
      testsupport::RunProcess(path, {"add-app", "--store", store, "7_my_app_dev"}, o);
  EXPECT_EQ(again.exit_code, 1);
  // Nothing on standard output, so a script that evaluates the export lines gets neither the old
  // secret nor a new one.
  EXPECT_EQ(again.out, "");
  EXPECT_THAT(again.err, HasSubstr("already registered"));
}

// Listing reads a store; it never makes one where the path was mistyped.
TEST(DevServerCommandLineTest, ListingAStoreThatIsNotThereFails) {
  testsupport::ScopedTempDir dir;
  const std::string typo = dir.path() + "/typo.db";
  const auto r =
      testsupport::RunProcess(testsupport::DevServerPath(), {"list-projects", "--store", typo},
                              ToolOptions(std::chrono::seconds(30)));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "innerapi-devserver: store " + typo + " does not exist\n");
  // SQLite creates a missing file on opening unless told otherwise, so the main file and both of
  // its companions are looked for.
  for (const std::string& path : {typo, typo + "-wal", typo + "-shm"}) {
    struct stat st {};
    EXPECT_NE(stat(path.c_str(), &st), 0) << path;
  }
}

TEST(DevServerCommandLineTest, BadServeFlagsAreUsageErrors) {
  const testsupport::ProcessOptions o = ToolOptions(std::chrono::seconds(30));
  // A port above 65535, a negative quota, a prefix without its slash, a certificate without a key,
  // an unknown flag, an unknown command and no command at all. The first element spells out its
  // type so that the list of braces can be deduced.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"serve", "--port", "70000"},
                                               {"serve", "--quota", "-1"},
                                               {"serve", "--prefix", "api"},
                                               {"serve", "--tls-cert", "c.pem"},
                                               {"serve", "--bogus"},
                                               {"frobnicate"},
                                               {}}) {
    const auto r = testsupport::RunProcess(testsupport::DevServerPath(), args, o);
    EXPECT_EQ(r.exit_code, 2) << ::testing::PrintToString(args);
    // A usage error points the user to the help, which sets it apart from a failure at run time.
    EXPECT_THAT(r.err, HasSubstr("--help"));
  }
}

}  // namespace
