// Cases that wait for the tool's 30-second request limit.
#include <gtest/gtest.h>

#include "e2e/fixture.h"

namespace e2e {
namespace {

TEST(GetCredentialsSlow, ServerThatNeverAnswersHitsTheDeadline) {
  CannedServer server("", /*hold=*/true);
  auto r = RunGetCredentials(server.BaseURL());
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.out, "");
  const std::string suffix =
      R"j(: context deadline exceeded (status: 0)","user_facing":true,"retry":true,"max_retry":1})j"
      "\n";
  ASSERT_GE(r.err.size(), suffix.size()) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - suffix.size()), suffix) << r.err;
}

// The headers arrive, so there is a response; its body then runs into the
// deadline while being buffered and is classified as empty.
TEST(GetCredentialsSlow, HeadersThenSilenceIsAnEmptyAnswer) {
  CannedServer server("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", /*hold=*/true);
  auto r = RunGetCredentials(server.BaseURL());
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            R"({"code":4,"message":"服务返回成功但缺少 api_key","user_facing":false,"retry":true,"max_retry":1})"
            "\n");
}

}  // namespace
}  // namespace e2e
