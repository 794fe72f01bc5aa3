// Cases that wait for one of the tool's limits: the 30-second request limit,
// the wait for room for the error record.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "e2e/fixture.h"

namespace e2e {
namespace {

// The limit is 30 seconds, no more and no less.
TEST(GetCredentialsSlow, ServerThatNeverAnswersHitsTheDeadline) {
  CannedServer server("", /*hold=*/true);
  const auto start = std::chrono::steady_clock::now();
  auto r = RunGetCredentials(server.BaseURL());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::seconds(30));
  EXPECT_LT(took, std::chrono::milliseconds(30900));
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.out, "");
  const std::string suffix =
      R"j(: context deadline exceeded (status: 0)","user_facing":true,"retry":true,"max_retry":1})j"
      "\n";
  ASSERT_GE(r.err.size(), suffix.size()) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - suffix.size()), suffix) << r.err;
}

// A name lookup that never returns is abandoned at the deadline like any
// other part of the exchange; libcurl would otherwise wait for its thread.
TEST(GetCredentialsSlow, ResolverThatNeverAnswersHitsTheDeadline) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's runtime must be the first library loaded, before any preload";
#endif
  // The child is killed after 60 seconds, twice the tool's limit.
  testsupport::ProcessOptions o;
  o.env =
      ToolEnv("http://api.stall.test:9/zanth_innerapi", {{"LD_PRELOAD", STALLED_RESOLVER_PATH}});
  const auto r =
      testsupport::RunProcess(PRELOADABLE_CLI_PATH, {"mem0-setup", "get-credentials"}, o);
  EXPECT_EQ(r.exit_code, 4) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(
      r.err,
      R"j({"code":4,"message":"请求 memory-service 失败: HttpError: Post \"http://api.stall.test:9/zanth_innerapi/v1/app/my_app/vantrell/memory/provision?dbBranch=main\": context deadline exceeded (status: 0)","user_facing":true,"retry":true,"max_retry":1})j"
      "\n");
}

// The headers arrive, so there is a response; its body then runs into the
// deadline while being buffered and is classified as empty.
TEST(GetCredentialsSlow, HeadersThenSilenceIsAnEmptyAnswer) {
  CannedServer server("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", /*hold=*/true);
  auto r = RunGetCredentials(server.BaseURL());
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(
      r.err,
      R"({"code":4,"message":"服务返回成功但缺少 api_key","user_facing":false,"retry":true,"max_retry":1})"
      "\n");
}

// A non-blocking stderr that stays full is waited for 10 seconds, no more:
// then the run ends with its status, without the record.
TEST(GetCredentialsSlow, StderrThatStaysFullDelaysTheExitBoundedly) {
  ScriptedServer server;
  server.Answer(500, "");
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  FillPipe(fds[1]);
  testsupport::ProcessOptions o = ToolProcessOptions(server.BaseURL());
  o.std_err = testsupport::StdStream::Descriptor(fds[1]);
  const auto start = std::chrono::steady_clock::now();
  const auto r = testsupport::RunProcess(ZORVANTA_CLI_PATH, {"mem0-setup", "get-credentials"}, o);
  const auto took = std::chrono::steady_clock::now() - start;
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_GE(took, std::chrono::seconds(10));
  EXPECT_LT(took, std::chrono::milliseconds(10900));
}

}  // namespace
}  // namespace e2e
