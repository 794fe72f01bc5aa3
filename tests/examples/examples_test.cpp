#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/devserver.h"
#include "support/http_server.h"
#include "support/process.h"
#include "support/raw_server.h"
#include "token_check.h"

namespace {

using testsupport::BaseEnv;
using testsupport::ProcessOptions;
using testsupport::RawConnection;
using testsupport::RawServer;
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

// The dev server with one registered app, and an environment that holds the
// app's credentials.
class DevServerExample : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.ok()) << server.error(); }

  testsupport::ScopedTempDir dir;
  const std::string store = dir.path() + "/store.db";
  const testsupport::DevServerApp app = testsupport::AddDevServerApp(store, "1001_demo_prod");
  testsupport::DevServer server{store};
  const ProcessOptions env = WithEnv(
      {{"ZANTH_AUTHN_ACCESS_KEY", app.access_key}, {"ZANTH_AUTHN_ACCESS_SECRET", app.secret}});
};

// api_client reaches the dev server, which verifies the token it sends on its
// own; with a wrong tenant it is refused, and the example says so.
TEST_F(DevServerExample, ApiClientReachesAServerThatVerifiesItsToken) {
  auto ok = RunProcess(EXAMPLE_API_CLIENT, {server.InnerApiUrl(), "demo", "1001"}, env);
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
  EXPECT_EQ(ok.out, "status 200, status_code 0, api key present\n");

  auto refused = RunProcess(EXAMPLE_API_CLIENT, {server.InnerApiUrl(), "demo", "7"}, env);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("request failed with a status: "), std::string::npos) << refused.err;
}

// service sends one request per user from its own thread, each signed for
// that user, logs the trace lines through its own sink, and reports its
// token cache before and after clearing it.
TEST_F(DevServerExample, ServiceSharesOneClientAndLogsThroughItsSink) {
  auto run =
      RunProcess(EXAMPLE_SERVICE, {server.InnerApiUrl(), "demo", "1001", "ann", "bo", "cy"}, env);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::string path = "/v1/app/demo/vantrell/memory/provision";
  size_t lines = 0;
  for (size_t at = 0; (at = run.out.find("log: [logid] POST ", at)) != std::string::npos; ++at) {
    ++lines;
  }
  EXPECT_EQ(lines, 3u) << run.out;
  EXPECT_NE(run.out.find(path + " -> "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("3 requests ok, 3 identities cached, 0 after clearing\n"),
            std::string::npos)
      << run.out;
}

// retry tries again after a 503 and after a connection that closed without an
// answer, each time with the whole body, and stops at the first success; a
// 400 is not tried again, and a server that is not there only four times.
TEST(Examples, RetryTriesAgainOnlyWhatMaySucceedLater) {
  std::mutex mu;
  std::vector<std::string> requests;
  // The answers to the first, second, ... request, the last one repeated.
  std::vector<std::string> script;
  RawServer server([&](RawConnection& c) {
    for (;;) {
      const std::string req = c.ReadRequest();
      if (req.empty()) return;
      std::string answer;
      {
        std::lock_guard lock(mu);
        requests.push_back(req);
        answer = script[std::min(requests.size(), script.size()) - 1];
      }
      if (answer.empty()) return c.Close();  // no answer at all
      c.Write(answer);
    }
  });
  const std::string url = server.URL() + "/store";

  const auto set_script = [&](std::vector<std::string> answers) {
    std::lock_guard lock(mu);
    script = std::move(answers);
    requests.clear();
  };
  // The requests the server has taken in so far. The server's thread wrote
  // them before it answered, but the order runs through a socket and another
  // process, which a race detector cannot see, so they are read under the
  // lock too.
  const auto taken = [&] {
    std::lock_guard lock(mu);
    return requests;
  };
  // The 503 closes its connection, so that the next attempt's connection is
  // a fresh one (libcurl itself tries a reused connection that closes
  // unanswered once more).
  set_script(
      {"HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 4\r\n\r\nbusy", "",
       "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nstored\n"});
  auto ok = RunProcess(EXAMPLE_RETRY, {url, "payload"}, WithEnv({}));
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
  EXPECT_EQ(ok.out, "stored\n");
  EXPECT_EQ(ok.err,
            "attempt 1: HttpError: 503 Service Unavailable (status: 503)\n"
            "attempt 2: HttpError: Put \"" +
                url +
                "\": EOF (status: 0)\n"
                "attempt 3: 200 OK\n");
  const std::vector<std::string> sent = taken();
  ASSERT_EQ(sent.size(), 3u);
  for (const std::string& req : sent) {
    EXPECT_EQ(req.rfind("PUT /store HTTP/1.1\r\n", 0), 0u) << req;
    EXPECT_TRUE(req.ends_with("\r\n\r\npayload")) << req;  // a fresh body every time
  }

  set_script({"HTTP/1.1 400 Bad Request\r\nContent-Length: 3\r\n\r\nbad"});
  auto refused = RunProcess(EXAMPLE_RETRY, {url, "payload"}, WithEnv({}));
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "attempt 1: HttpError: 400 Bad Request (status: 400)\ngiving up\n");
  EXPECT_EQ(taken().size(), 1u);

  int closed_port;
  {
    RawServer gone([](RawConnection&) {});
    closed_port = gone.port();
  }
  auto absent = RunProcess(
      EXAMPLE_RETRY, {"http://127.0.0.1:" + std::to_string(closed_port) + "/store", "payload"},
      WithEnv({}));
  EXPECT_EQ(absent.exit_code, 1);
  size_t attempts = 0;
  for (size_t at = 0;
       (at = absent.err.find("connect: connection refused", at)) != std::string::npos; ++at) {
    ++attempts;
  }
  EXPECT_EQ(attempts, 4u) << absent.err;
  EXPECT_TRUE(absent.err.ends_with("giving up\n")) << absent.err;
}

// download writes a body of any size to a file as it arrives (gzip-coded on
// the wire here), and fails with the cause when the body breaks off.
TEST(Examples, DownloadStreamsTheBodyToAFile) {
  std::string big;
  for (int i = 0; big.size() < 12u << 20; ++i) big += "line " + std::to_string(i) + "\n";
  testsupport::TestHttpServer server;
  server.server().Get("/big", [&big](const httplib::Request&, httplib::Response& res) {
    res.set_content(big, "text/plain");  // over the 8 MiB that buffering would take
  });
  server.Start();
  testsupport::ScopedTempDir dir;
  const std::string file = dir.path() + "/big.txt";

  auto ok = RunProcess(EXAMPLE_DOWNLOAD, {server.URL() + "/big", file}, WithEnv({}));
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
  EXPECT_EQ(ok.out, std::to_string(big.size()) + " bytes\n");
  EXPECT_EQ(ok.err, "");
  std::ifstream in(file, std::ios::binary);
  const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(saved == big) << "saved " << saved.size() << " bytes";

  RawServer short_body(testsupport::scripts::ShortBody(100, "only this"));
  auto broken = RunProcess(EXAMPLE_DOWNLOAD, {short_body.URL() + "/x", file}, WithEnv({}));
  EXPECT_EQ(broken.exit_code, 1);
  EXPECT_EQ(broken.out, "");
  EXPECT_EQ(broken.err, "download failed: download: unexpected EOF\n");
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
