#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/devserver.h"
#include "support/http_server.h"
#include "support/process.h"
#include "token_check.h"

namespace {

using testsupport::BaseEnv;
using testsupport::ProcessOptions;
using testsupport::RunProcess;

ProcessOptions WithEnv(const std::map<std::string, std::string>& extra) {
  ProcessOptions options;
  options.env = BaseEnv();
  for (const auto& [k, v] : extra) options.env[k] = v;
  return options;
}

// http_get prints the body it fetched: read after Get returns, which only the
// buffering interceptor makes possible. An error status still prints the
// body (an error page) but fails the run.
TEST(Examples, HttpGetPrintsTheBody) {
  testsupport::TestHttpServer server;
  server.server().Get("/items", [](const httplib::Request& req, httplib::Response& res) {
    const bool as_sent = req.get_param_value("q") == "a b" &&
                         req.get_header_value("X-Example") == "1" &&
                         req.get_header_value("User-Agent") == "example/1.0";
    res.status = as_sent ? 200 : 400;
    res.set_content(as_sent ? "three items\n" : "not as sent\n", "text/plain");
  });
  server.server().Get("/gone", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("no such page\n", "text/plain");
  });
  server.Start();

  auto ok = RunProcess(EXAMPLE_HTTP_GET, {server.URL(), "/items"}, WithEnv({}));
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
  EXPECT_EQ(ok.out, "three items\n");
  EXPECT_EQ(ok.err, "status 200 OK\n");

  auto gone = RunProcess(EXAMPLE_HTTP_GET, {server.URL(), "/gone"}, WithEnv({}));
  EXPECT_EQ(gone.exit_code, 1);
  EXPECT_EQ(gone.out, "no such page\n");
  EXPECT_NE(gone.err.find("(status: 404)"), std::string::npos) << gone.err;
}

// api_client reaches the dev server, which verifies the token it sends on its
// own; with a wrong tenant it is refused, and the example says so.
TEST(Examples, ApiClientReachesAServerThatVerifiesItsToken) {
  testsupport::ScopedTempDir dir;
  const std::string store = dir.path() + "/store.db";
  const auto app = testsupport::AddDevServerApp(store, "1001_demo_prod");
  testsupport::DevServer server(store);
  ASSERT_TRUE(server.ok()) << server.error();
  const auto env = WithEnv(
      {{"ZANTH_AUTHN_ACCESS_KEY", app.access_key}, {"ZANTH_AUTHN_ACCESS_SECRET", app.secret}});

  auto ok = RunProcess(EXAMPLE_API_CLIENT, {server.InnerApiUrl(), "demo", "1001"}, env);
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
  EXPECT_EQ(ok.out, "status 200, status_code 0, api key present\n");

  auto refused = RunProcess(EXAMPLE_API_CLIENT, {server.InnerApiUrl(), "demo", "7"}, env);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("request failed with a status: "), std::string::npos) << refused.err;
}

// sign_token's token verifies with libjwt and carries the claims it was given.
TEST(Examples, SignTokenPrintsAVerifiableToken) {
  const std::string secret = authtest::kSecret;
  auto r = RunProcess(EXAMPLE_SIGN_TOKEN, {"AK-example", secret}, WithEnv({}));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const size_t nl = r.out.find('\n');
  ASSERT_NE(nl, std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(nl + 1), "cached\n");
  const auto token = authtest::CheckToken(r.out.substr(0, nl), secret);
  EXPECT_EQ(token.claims["access_key"], "AK-example");
  EXPECT_EQ(token.claims["tenant_id"], 7);
  EXPECT_EQ(token.claims["app_id"], "demo");
  EXPECT_EQ(token.claims["exp"].get<int64_t>() - token.claims["iat"].get<int64_t>(), 600);
}

}  // namespace
