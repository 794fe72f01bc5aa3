// What a hostile or broken server can make the client spend: the request's
// time limit bounds the whole exchange (headers, body and its decoding), the
// API client buffers no more than its ceiling, and header handling stays
// linear in what the server sends.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>

#include "httpclient/api/client.h"
#include "httpclient/env.h"
#include "support/gzip.h"
#include "support/raw_server.h"
#include "test_util.h"

namespace {

using namespace httpclient;
using testsupport::RawServer;
namespace scripts = testsupport::scripts;
using Clock = std::chrono::steady_clock;

constexpr auto kLimit = std::chrono::seconds(2);
constexpr auto kBound = std::chrono::seconds(3);
const std::string kDoc = R"({"apiKey":"k"})";
const std::string kOverCeiling = "buffer response body: body exceeds the limit of 8388608 bytes";

// About 250 KB of folded header lines: each hop's block is handled in time
// linear in its size. Under a sanitizer the block is smaller. libcurl keeps
// its own copy of each header and unfolds it with a realloc and a strlen per
// line, which a sanitizer's allocator turns into seconds of copying; the
// code under test stays the same, only the sanitizer's cost is avoided.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kFoldedBytes = 40 * 1024;
#else
constexpr size_t kFoldedBytes = 250 * 1024;
#endif

// A response whose header block holds `bytes` of folded continuation lines.
std::string FoldedHead(const std::string& status_line, size_t bytes, const std::string& extra) {
  std::string head = status_line + "\r\nX-Folded: start\r\n";
  const std::string line = " folded-continuation-of-the-header-value\r\n";
  for (size_t n = 0; n < bytes; n += line.size()) head += line;
  return head + extra + "\r\n";
}

std::unique_ptr<api::APIClient> Client(const std::string& base, int64_t max_body = 0) {
  api::APIClientOptions o;
  o.BaseURL = base;
  o.Timeout = kLimit;
  o.AccessKey = "ak";
  o.SecretKey = "sk";
  o.MaxBodySize = max_body;
  return api::NewAPIClient(o);
}

HttpResult GetX(const api::APIClient& client) {
  api::RawRequest req;
  req.Method = "GET";
  req.Path = "/x";
  return client.DoRawRequest(req);
}

class BoundsTest : public ::testing::Test {
 protected:
  ScopedEnv env_{{}};
};

TEST_F(BoundsTest, HostileAnswersEndWithinTheTimeLimit) {
  const testsupport::EndlessGzip bomb = testsupport::MakeEndlessGzip(kDoc);
  const std::string folded = FoldedHead("HTTP/1.1 200 OK", kFoldedBytes, "Content-Length: 2\r\n");
  struct Row {
    const char* name;
    RawServer::Handler server;
    int want_status;       // 0: no response
    std::string want_err;  // "": none
  };
  const Row rows[] = {
      {"headers sent a byte at a time",
       scripts::Trickle("HTTP/1.1 200 OK\r\nX-Slow: ", "abcdefgh", std::chrono::milliseconds(5)), 0,
       "context deadline exceeded"},
      {"endless body", scripts::Endless("HTTP/1.1 200 OK\r\n\r\n", std::string(65536, 'x')), 200,
       kOverCeiling},
      {"endless chunked body",
       scripts::Endless("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
                        "1000\r\n" + std::string(4096, 'x') + "\r\n"),
       200, kOverCeiling},
      {"gzip bomb that never ends",
       scripts::Endless("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + bomb.start,
                        bomb.segment),
       200, kOverCeiling},
      {"gzip bomb in a transfer encoding",
       scripts::Endless("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n" + bomb.start,
                        bomb.segment),
       200, kOverCeiling},
      {"folded header lines", scripts::Respond(folded + "ok"), 200, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RawServer server(row.server);
    const auto start = Clock::now();
    HttpResult r = GetX(*Client(server.URL()));
    EXPECT_LT(Clock::now() - start, kBound);
    EXPECT_EQ(r.response ? r.response->StatusCode : 0, row.want_status);
    if (row.want_err.empty()) {
      EXPECT_TRUE(r.err.ok()) << r.err.Text();
    } else {
      EXPECT_NE(r.err.Text().find(row.want_err), std::string::npos) << r.err.Text();
    }
  }
}

// A server that never reads the request holds an 8 MiB upload no longer
// than the time limit: the body is neither copied at length first nor sent
// past the deadline.
TEST_F(BoundsTest, UnreadUploadEndsAtTheTimeLimit) {
  RawServer server([](testsupport::RawConnection& c) { c.HoldUntilStopped(); });
  auto client = NewHttpClient(server.URL(), std::chrono::milliseconds(300));
  for (bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "a caller's stream" : "bytes in memory");
    RequestConfig rc;
    rc.Method = "POST";
    rc.URL = "/upload";
    const std::string payload(size_t{8} << 20, 'u');
    if (stream) {
      // A Reader that is not a BytesReader: read through its interface.
      struct Stream : Reader {
        explicit Stream(const std::string& d) : data(d) {}
        size_t Read(char* buf, size_t len, Error* err) override {
          *err = Error();
          const size_t n = std::min(len, data.size() - pos);
          std::memcpy(buf, data.data() + pos, n);
          pos += n;
          return n;
        }
        const std::string& data;
        size_t pos = 0;
      };
      rc.Body = std::make_shared<Stream>(payload);
    } else {
      rc.Body = std::make_shared<BytesReader>(payload);
    }
    const auto start = Clock::now();
    HttpResult r = client->Do(httpclient_test::Bg(), &rc);
    const auto took = Clock::now() - start;
    EXPECT_EQ(KindOf(r.err), FailureKind::kTimeout) << r.err.Text();
    EXPECT_LT(took, std::chrono::milliseconds(300 + 200))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  }
}

TEST_F(BoundsTest, FoldedHeaderLinesAcrossARedirect) {
  const std::string ok =
      FoldedHead("HTTP/1.1 200 OK", kFoldedBytes, "Content-Length: 2\r\n") + "ok";
  RawServer target(scripts::Respond(ok));
  RawServer origin(
      scripts::Respond(FoldedHead("HTTP/1.1 302 Found", kFoldedBytes,
                                  "Location: " + target.URL() + "/next\r\nContent-Length: 0\r\n")));
  const auto start = Clock::now();
  HttpResult r = GetX(*Client(origin.URL()));
  EXPECT_LT(Clock::now() - start, kBound);
  ASSERT_TRUE(r.err.ok()) << r.err.Text();
  EXPECT_EQ(httpclient_test::ReadBody(*r.response), "ok");
  const std::string value = r.response->Header.Get("X-Folded");
  EXPECT_EQ(value.rfind("start folded-continuation", 0), 0u);
  EXPECT_GT(value.size(), kFoldedBytes * 3 / 4);
}

TEST_F(BoundsTest, HeaderBlockOverLibcurlsLimitIsATransportError) {
  std::string huge = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; huge.size() < 400 * 1024; ++i) {
    huge += "X-H" + std::to_string(i) + ": " + std::string(100, 'v') + "\r\n";
  }
  huge += "Content-Length: 2\r\n\r\n";
  RawServer server(scripts::Respond(huge + "ok"));
  const auto start = Clock::now();
  HttpResult r = GetX(*Client(server.URL()));
  EXPECT_LT(Clock::now() - start, kBound);
  EXPECT_EQ(r.response, nullptr);
  EXPECT_NE(r.err.Text().find("Too large response headers"), std::string::npos) << r.err.Text();
}

// Without the API client's ceiling, a reader that keeps reading (and keeps
// nothing) is stopped by the time limit, decoding included.
TEST_F(BoundsTest, ReadingWithoutACeilingStopsAtTheTimeLimit) {
  const testsupport::EndlessGzip bomb = testsupport::MakeEndlessGzip(kDoc);
  const std::pair<const char*, RawServer::Handler> rows[] = {
      {"endless body", scripts::Endless("HTTP/1.1 200 OK\r\n\r\n", std::string(65536, 'x'))},
      {"gzip bomb that never ends",
       scripts::Endless("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + bomb.start,
                        bomb.segment)},
  };
  for (const auto& [name, handler] : rows) {
    SCOPED_TRACE(name);
    RawServer server(handler);
    auto client = NewHttpClient(server.URL(), kLimit);
    Error read_err;
    size_t total = 0;
    client->Interceptors.Response.Use([&](HttpResult in) {
      char buf[65536];
      for (size_t n; (n = in.response->body->Read(buf, sizeof buf, &read_err)) > 0;) total += n;
      return in;
    });
    const auto start = Clock::now();
    HttpResult r = client->Get(httpclient_test::Bg(), "/x");
    EXPECT_LT(Clock::now() - start, kBound);
    EXPECT_TRUE(r.err.ok()) << r.err.Text();
    EXPECT_EQ(read_err.Text(), "context deadline exceeded");
    EXPECT_GT(total, 0u);
  }
}

TEST_F(BoundsTest, BufferingStopsAtTheCeilingOfDecodedBytes) {
  const std::string ten = "0123456789";
  const std::string eleven = ten + "!";
  auto gz = [](const std::string& body) {
    const std::string z = testsupport::Gzip(body);
    return "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
           std::to_string(z.size()) + "\r\n\r\n" + z;
  };
  const std::string over = "buffer response body: body exceeds the limit of 10 bytes";
  struct Row {
    const char* name;
    RawServer::Handler server;
    std::string want_body;  // when buffered
    std::string want_err;   // "": buffered
  };
  const Row rows[] = {
      {"declared length at the ceiling",
       scripts::Respond("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n" + ten), ten, ""},
      // The body is never sent: a declared length over the ceiling fails
      // before anything is read.
      {"declared length over the ceiling",
       scripts::HoldBodyUntilReleased("HTTP/1.1 404 Not Found\r\nContent-Length: 11\r\n\r\n",
                                      eleven),
       "", over},
      {"read to the close, over the ceiling",
       [eleven](testsupport::RawConnection& c) {
         if (c.ReadRequest().empty()) return;
         c.Write("HTTP/1.1 200 OK\r\n\r\n" + eleven);
         c.Close();
       },
       "", over},
      {"gzip decoding to the ceiling", scripts::Respond(gz(ten)), ten, ""},
      {"gzip decoding past the ceiling", scripts::Respond(gz(eleven)), "", over},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RawServer server(row.server);
    HttpResult r = GetX(*Client(server.URL(), 10));
    ASSERT_NE(r.response, nullptr) << r.err.Text();
    if (row.want_err.empty()) {
      EXPECT_TRUE(r.err.ok()) << r.err.Text();
      EXPECT_EQ(httpclient_test::ReadBody(*r.response), row.want_body);
    } else {
      // The incoming HttpError of a 404 is replaced, and the body that comes
      // back is the closed network body.
      EXPECT_EQ(r.err.Text(), row.want_err);
      Error read_err;
      EXPECT_EQ(httpclient_test::ReadBody(*r.response, &read_err), "");
      EXPECT_FALSE(read_err.ok());
    }
    server.Release();
  }
}

}  // namespace
