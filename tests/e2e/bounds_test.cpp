// The real binary against servers that send far too much: it stops buffering
// at its ceiling, classifies the answer as one whose body broke off, and its
// memory stays within the ceiling plus a fixed allowance.
#include <gtest/gtest.h>

#include "e2e/fixture.h"
#include "support/gzip.h"

namespace e2e {
namespace {

using testsupport::RawConnection;
using testsupport::RawServer;

constexpr long kCeilingKiB = 8 * 1024;
constexpr long kAllowanceKiB = 64 * 1024;
const std::string kMissingKey =
    R"({"code":4,"message":"服务返回成功但缺少 api_key","user_facing":false,"retry":true,"max_retry":1})"
    "\n";

// Writes `head`, then `total` bytes of filler (without end when 0), then closes.
RawServer::Handler Flood(std::string head, size_t total) {
  return [head, total](RawConnection& c) {
    if (c.ReadRequest().empty() || !c.Write(head)) return;
    const std::string chunk(65536, 'x');
    for (size_t sent = 0; total == 0 || sent < total; sent += chunk.size()) {
      if (!c.Write(std::string_view(chunk).substr(
              0, total == 0 ? chunk.size() : std::min(chunk.size(), total - sent)))) {
        return;
      }
    }
    c.Close();
  };
}

TEST(Bounds, HugeAnswersEndWithStatus4InBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's own memory use says nothing about the tool's";
#endif
  constexpr size_t k100MB = 100 * 1000 * 1000;
  // A valid document followed by 256 MiB of white space: valid JSON as a
  // whole, about 250 KB on the wire.
  const std::string bomb = testsupport::GzipBomb(R"({"apiKey":"bomb"})", size_t{256} << 20);
  const std::pair<const char*, RawServer::Handler> rows[] = {
      {"endless body", Flood("HTTP/1.1 200 OK\r\n\r\n", 0)},
      {"100 MB with a declared length",
       Flood("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(k100MB) + "\r\n\r\n", k100MB)},
      {"100 MB read to the close", Flood("HTTP/1.1 200 OK\r\n\r\n", k100MB)},
      {"gzip bomb", testsupport::scripts::Respond("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n"
                                                  "Content-Length: " +
                                                  std::to_string(bomb.size()) + "\r\n\r\n" + bomb)},
  };
  for (const auto& [name, handler] : rows) {
    SCOPED_TRACE(name);
    RawServer server(handler);
    const auto r = RunGetCredentials(server.URL() + "/zanth_innerapi");
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kMissingKey);
    EXPECT_LT(r.max_rss_kib, kCeilingKiB + kAllowanceKiB);
  }
}

// With little memory to be had, the same answers still end with a record:
// memory that runs out while the body is read is a body that broke off, and
// anywhere else the run ends with the out-of-memory record.
TEST(Bounds, RunningOutOfMemoryEndsWithARecord) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer reserves more address space than these limits allow";
#endif
  const std::string out_of_memory =
      R"({"code":4,"message":"请求 memory-service 失败: out of memory","user_facing":true,"retry":true,"max_retry":1})"
      "\n";
  const std::string bomb = testsupport::GzipBomb(R"({"apiKey":"bomb"})", size_t{256} << 20);
  // Under the ceiling, so the body is buffered whole and then copied.
  const std::string big = "{\"apiKey\":\"" + std::string(6 << 20, 'k') + "\"}";
  const std::pair<const char*, RawServer::Handler> rows[] = {
      {"endless body", Flood("HTTP/1.1 200 OK\r\n\r\n", 0)},
      {"gzip bomb", testsupport::scripts::Respond("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n"
                                                  "Content-Length: " +
                                                  std::to_string(bomb.size()) + "\r\n\r\n" + bomb)},
      {"6 MB key", testsupport::scripts::Respond("HTTP/1.1 200 OK\r\nContent-Length: " +
                                                 std::to_string(big.size()) + "\r\n\r\n" + big)},
  };
  for (const auto& [name, handler] : rows) {
    for (const long mib : {16, 24, 32}) {
      SCOPED_TRACE(std::string(name) + ", " + std::to_string(mib) + " MiB");
      RawServer server(handler);
      testsupport::ProcessOptions o;
      o.env = ToolEnv(server.URL() + "/zanth_innerapi");
      o.limits.address_space = mib << 20;
      const auto r =
          testsupport::RunProcess(ZORVANTA_CLI_PATH, {"mem0-setup", "get-credentials"}, o);
      EXPECT_EQ(r.exit_code, 4) << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(r.err == kMissingKey || r.err == out_of_memory) << r.err;
    }
  }
}

}  // namespace
}  // namespace e2e
