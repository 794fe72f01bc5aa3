// The API client's own time limit when its options set none: 30 seconds for
// the whole exchange, longer than the 5 seconds of a bare HttpClient.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "httpclient/api/client.h"
#include "httpclient/env.h"
#include "httpclient/http_error.h"
#include "support/raw_server.h"
#include "test_util.h"

namespace {

using namespace std::chrono_literals;
using namespace httpclient;
using testsupport::RawServer;
namespace scripts = testsupport::scripts;

class APIClientSlowTest : public ::testing::Test {
 protected:
  ScopedEnv env_{{}};

  static api::APIClientOptions Options(const std::string& base) {
    api::APIClientOptions o;
    o.BaseURL = base;
    o.AccessKey = "AK-slow";
    o.SecretKey = "secret-slow";
    return o;  // Timeout stays zero
  }

  static api::RawRequest Request(std::string method, std::string path) {
    api::RawRequest r;
    r.Method = std::move(method);
    r.Path = std::move(path);
    return r;
  }
};

// The error comes when the 30 seconds are up: not before (the bare client's
// five), and well before 60 (the bounds leave a loaded machine seconds to spare).
TEST_F(APIClientSlowTest, ServerThatNeverAnswersHitsTheDefaultDeadline) {
  RawServer server(scripts::NeverAnswer());
  auto client = api::NewAPIClient(Options(server.URL()));
  const auto start = std::chrono::steady_clock::now();
  HttpResult r = client->DoRawRequest(Request("POST", "/v1/items"));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, 29s);
  EXPECT_LT(elapsed, 45s);
  EXPECT_EQ(r.response, nullptr);
  EXPECT_TRUE(r.err.Is(ErrDeadlineExceeded())) << r.err.Text();
  ASSERT_NE(r.err.As<HttpError>(), nullptr) << r.err.Text();
  EXPECT_EQ(r.err.As<HttpError>()->Kind, FailureKind::kTimeout);
  EXPECT_EQ(server.Accepted(), 1);
}

// A body that arrives ten seconds after the headers is still waited for: the
// default limit is not the bare client's five seconds.
TEST_F(APIClientSlowTest, AnswerAfterTenSecondsIsWithinTheDefaultLimit) {
  RawServer server(
      scripts::HoldBodyUntilReleased("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n", "ok"));
  std::thread releaser([&server] {
    std::this_thread::sleep_for(10s);
    server.Release();
  });
  auto client = api::NewAPIClient(Options(server.URL()));
  HttpResult r = client->DoRawRequest(Request("GET", "/v1/items"));
  releaser.join();
  ASSERT_TRUE(r.err.ok()) << r.err.Text();
  ASSERT_NE(r.response, nullptr);
  EXPECT_EQ(httpclient_test::ReadBody(*r.response), "ok");
}

}  // namespace
