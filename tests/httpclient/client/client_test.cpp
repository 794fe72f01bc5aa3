// Do and the convenience methods against real local servers: header merge,
// JSON bodies, methods, status handling, size limits, deadlines, reuse.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "client/http_client_access.h"
#include "httpclient/env.h"
#include "httpclient/http_error.h"
#include "support/gzip.h"
#include "support/http_server.h"
#include "support/raw_server.h"
#include "test_util.h"

namespace {

using namespace httpclient;
using httpclient_test::Bg;
using httpclient_test::Captured;
using httpclient_test::HeaderLines;
using httpclient_test::ReadBody;
using testsupport::RawServer;
namespace scripts = testsupport::scripts;

// Requests made here never go through the machine's proxy settings or CA files.
class ClientTest : public ::testing::Test {
 protected:
  // Being a member of the base fixture, this is set up before the members of a derived fixture
  // such as StatusTest and before any test body, so servers and clients are created under it.
  ScopedEnv env_{{}};
};

// Counts the lines that start with the prefix, ignoring the case of the line. The prefix itself is
// not lowered, so one with capitals would match nothing. A prefix may include the start of the
// value, as in "content-length: 0". The cast to unsigned char is needed because tolower is
// undefined for negative values.
int CountLines(const std::vector<std::string>& lines, const std::string& prefix_lower) {
  int n = 0;
  for (std::string l : lines) {
    for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (l.rfind(prefix_lower, 0) == 0) n++;
  }
  return n;
}

TEST_F(ClientTest, HeaderMergeAndCanonicalNames) {
  // The capture is shared between the server's handler and the test, which reads the last request
  // from it once the call has returned.
  auto cap = std::make_shared<Captured>();
  RawServer s(httpclient_test::Recording(cap));
  HeaderMap defaults{{"X-Trace", "1"}, {"x-default-only", "d"}};
  auto client = NewHttpClient(s.URL(), std::chrono::seconds(5), &defaults);
  HeaderMap seen;
  client->Interceptors.Request.Use([&](RequestConfig& c) {
    seen = *c.Headers;  // the interceptors see defaults and request headers together
    return Error();
  });
  RequestConfig rc;
  rc.Headers = HeaderMap{{"x-trace", "2"}, {"x-api-key", "k"}};
  HttpResult r = client->Get(Bg(), "/h", &rc);
  ASSERT_TRUE(r.err.ok()) << r.err.Text();
  // Names are matched without regard to case: the request's "x-trace" displaces the default
  // "X-Trace", and the map keeps the request's spelling. Canonical spelling appears on the wire,
  // as the next checks show.
  EXPECT_EQ(seen, (HeaderMap{{"x-trace", "2"}, {"x-api-key", "k"}, {"x-default-only", "d"}}));
  std::vector<std::string> lines = HeaderLines(cap->Last());
  EXPECT_EQ(CountLines(lines, "x-trace:"), 1);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "X-Trace: 2"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "X-Api-Key: k"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "X-Default-Only: d"), lines.end());
  // The caller's record is not changed by the convenience method.
  EXPECT_EQ(rc.Headers->size(), 2u);
  EXPECT_TRUE(rc.URL.empty());

  // Of the request's own spellings of a name the one that sorts last stays
  // (a map sorts "X-Dup" < "x-Dup" < "x-dup", and "Z-Last" before "a-first"),
  // and the lines go out sorted by their canonical names.
  RequestConfig spelled;
  // This record goes to Do directly, so it carries the URL itself. It names no x-trace, which is
  // why the default X-Trace: 1 comes back in the merged map.
  spelled.URL = "/h";
  spelled.Headers =
      HeaderMap{{"X-Dup", "1"}, {"x-Dup", "2"}, {"x-dup", "3"}, {"Z-Last", "z"}, {"a-first", "a"}};
  ASSERT_TRUE(client->Do(Bg(), &spelled).err.ok());
  const HeaderMap merged{
      {"x-dup", "3"}, {"Z-Last", "z"}, {"a-first", "a"}, {"X-Trace", "1"}, {"x-default-only", "d"}};
  EXPECT_EQ(seen, merged);
  EXPECT_EQ(*spelled.Headers, merged);  // Do merges into the record it is given
  lines = HeaderLines(cap->Last());
  EXPECT_EQ(CountLines(lines, "x-dup:"), 1);
  // Gives the position of a whole line, or lines.size() when it is absent.
  const auto at = [&lines](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) - lines.begin();
  };
  // This one check covers the presence of all five lines. Z-Last is shown to be inside the list,
  // and the chain below puts each of the others before the next, so a missing line, whose position
  // is lines.size(), would break the chain.
  ASSERT_LT(at("Z-Last: z"), static_cast<std::ptrdiff_t>(lines.size()));
  EXPECT_LT(at("A-First: a"), at("X-Default-Only: d"));
  EXPECT_LT(at("X-Default-Only: d"), at("X-Dup: 3"));
  EXPECT_LT(at("X-Dup: 3"), at("X-Trace: 1"));
  EXPECT_LT(at("X-Trace: 1"), at("Z-Last: z"));
}

TEST_F(ClientTest, RequestLooksLikeThePlatformClients) {
  auto cap = std::make_shared<Captured>();
  RawServer s(httpclient_test::Recording(cap));
  auto client = NewHttpClient(s.URL(), std::chrono::seconds(5));
  // A body over 1 KiB would make libcurl ask "Expect: 100-continue" by default.
  json::Value big(std::string(3000, 'x'));
  ASSERT_TRUE(client->Post(Bg(), "/p", &big).err.ok());
  std::string raw = cap->Last();
  EXPECT_EQ(raw.rfind("POST /p HTTP/1.1\r\n", 0), 0u) << raw;
  std::vector<std::string> lines = HeaderLines(raw);
  // The colon matters: "accept:" does not match the Accept-Encoding line that is expected below.
  EXPECT_EQ(CountLines(lines, "accept:"), 0) << raw;
  EXPECT_EQ(CountLines(lines, "expect:"), 0) << raw;
  EXPECT_EQ(CountLines(lines, "accept-encoding: gzip"), 1) << raw;
  // The 3000 characters plus the two quotes of the JSON string make 3002 bytes.
  EXPECT_EQ(CountLines(lines, "content-length: 3002"), 1) << raw;
}

TEST_F(ClientTest, MethodIsSentAsWritten) {
  auto cap = std::make_shared<Captured>();
  RawServer s(httpclient_test::Recording(cap));
  auto client = NewHttpClient(s.URL(), std::chrono::seconds(5));
  struct Case {
    std::string method;
    std::string line;
  };
  // An empty method becomes GET. A lower-case "get" is not raised to capitals, and an unusual
  // token such as PURGE passes through.
  for (const Case& c : {Case{"", "GET /m HTTP/1.1"}, Case{"get", "get /m HTTP/1.1"},
                        Case{"DELETE", "DELETE /m HTTP/1.1"}, Case{"PURGE", "PURGE /m HTTP/1.1"}}) {
    RequestConfig rc;
    rc.URL = "/m";
    rc.Method = c.method;
    HttpResult r = client->Do(Bg(), &rc);
    ASSERT_TRUE(r.err.ok()) << r.err.Text();
    EXPECT_EQ(cap->Last().substr(0, cap->Last().find("\r\n")), c.line);
  }
  RequestConfig bad;
  bad.URL = "/m";
  bad.Method = "BAD METHOD";
  // Counted before the call, so that the last check can show that the refused method sent no
  // request.
  size_t before = cap->Count();
  HttpResult r = client->Do(Bg(), &bad);
  EXPECT_EQ(r.response, nullptr);
  EXPECT_EQ(r.err.Text(), "create request: net/http: invalid method \"BAD METHOD\"");
  EXPECT_EQ(cap->Count(), before);
}

TEST_F(ClientTest, JSONBodyAndContentType) {
  auto cap = std::make_shared<Captured>();
  RawServer s(httpclient_test::Recording(cap));
  auto client = NewHttpClient(s.URL(), std::chrono::seconds(5));
  json::Value body(json::Value::Object{{"name", "a<b"}, {"n", 1}});

  ASSERT_TRUE(client->Post(Bg(), "/j", &body).err.ok());
  std::string raw = cap->Last();
  EXPECT_EQ(raw.substr(raw.find("\r\n\r\n") + 4), "{\"name\":\"a\\u003cb\",\"n\":1}");
  EXPECT_EQ(CountLines(HeaderLines(raw), "content-type: application/json"), 1) << raw;

  RequestConfig rc;
  // A Content-Type given by the caller wins, whatever its spelling. The count of one proves that
  // the JSON default is not added beside it.
  rc.Headers = HeaderMap{{"content-type", "text/plain"}};
  ASSERT_TRUE(client->Put(Bg(), "/j", &body, &rc).err.ok());
  raw = cap->Last();
  EXPECT_EQ(raw.rfind("PUT /j", 0), 0u);
  EXPECT_EQ(CountLines(HeaderLines(raw), "content-type:"), 1) << raw;
  EXPECT_EQ(CountLines(HeaderLines(raw), "content-type: text/plain"), 1) << raw;

  // A value that cannot be encoded: the request goes out without a body.
  json::Value nan(std::numeric_limits<double>::quiet_NaN());
  // A failed encoding is not reported to the caller: the call succeeds, and just the absent
  // Content-Type and the zero length tell of it.
  HttpResult r = client->Post(Bg(), "/j", &nan);
  EXPECT_TRUE(r.err.ok()) << r.err.Text();
  raw = cap->Last();
  EXPECT_EQ(CountLines(HeaderLines(raw), "content-type:"), 0) << raw;
  EXPECT_EQ(CountLines(HeaderLines(raw), "content-length: 0"), 1) << raw;

  // A body stream already in the record is sent when no value is given.
  RequestConfig with_stream;
  // With a null value the record's own Body must be left alone; replacing it with nothing would
  // lose the caller's stream.
  with_stream.Body = std::make_shared<BytesReader>("raw-bytes");
  ASSERT_TRUE(client->Patch(Bg(), "/j", nullptr, &with_stream).err.ok());
  raw = cap->Last();
  EXPECT_EQ(raw.rfind("PATCH /j", 0), 0u);
  EXPECT_EQ(raw.substr(raw.find("\r\n\r\n") + 4), "raw-bytes");

  // The send used the stream up: the same record sent again has an empty
  // body, which is why a retry needs a fresh one.
  ASSERT_TRUE(client->Patch(Bg(), "/j", nullptr, &with_stream).err.ok());
  raw = cap->Last();
  EXPECT_EQ(raw.substr(raw.find("\r\n\r\n") + 4), "");
  EXPECT_EQ(CountLines(HeaderLines(raw), "content-length: 0"), 1) << raw;
}

// Checks the rules on the record itself, without a server. A null value must touch neither Body
// nor Headers, which is what lets a caller's stream through in the Patch case above.
TEST(SetJSONBody, Rules) {
  RequestConfig c;
  internal::HttpClientAccess::setJSONBody(c, nullptr);
  EXPECT_EQ(c.Body, nullptr);
  EXPECT_FALSE(c.Headers.has_value());

  json::Value v(json::Value::Array{1, "two"});
  internal::HttpClientAccess::setJSONBody(c, &v);
  // The cast shows which concrete reader was installed and gives access to its remaining bytes.
  auto* body = dynamic_cast<BytesReader*>(c.Body.get());
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->Remaining(), "[1,\"two\"]");
  EXPECT_EQ(*c.Headers, (HeaderMap{{"Content-Type", "application/json"}}));

  RequestConfig keep;
  keep.Headers = HeaderMap{{"CONTENT-TYPE", "application/vnd+json"}};
  internal::HttpClientAccess::setJSONBody(keep, &v);
  // The existing name is found without regard to case, and its spelling and value both stay. A
  // second entry under "Content-Type" would make this comparison fail.
  EXPECT_EQ(*keep.Headers, (HeaderMap{{"CONTENT-TYPE", "application/vnd+json"}}));
}

class StatusTest : public ClientTest {
 protected:
  // The route echoes the number in the path as the status, so a test picks its status by address.
  // It is registered before the server starts, so no request can arrive without it. The pattern
  // admits digits, which stoi relies on.
  void SetUp() override {
    server_.server().Get("/status/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_content("body", "text/plain");
    });
    server_.Start();
  }
  testsupport::TestHttpServer server_;
};

// The boundary is tested from both sides: 399 is a success with a response, 400 gives a response
// and an HttpError together.
TEST_F(StatusTest, Below400IsSuccessFrom400AnError) {
  auto client = NewHttpClient(server_.URL(), std::chrono::seconds(5));
  HttpResult ok = client->Get(Bg(), "/status/399");
  ASSERT_NE(ok.response, nullptr);
  EXPECT_EQ(ok.response->StatusCode, 399);
  EXPECT_TRUE(ok.err.ok());

  HttpResult bad = client->Get(Bg(), "/status/400");
  ASSERT_NE(bad.response, nullptr);
  const HttpError* he = bad.err.As<HttpError>();
  ASSERT_NE(he, nullptr);
  EXPECT_EQ(he->StatusCode, 400);
  // The error and the result point to the same response object, so a caller holding just the error
  // can still reach it.
  EXPECT_EQ(he->response, bad.response);

  HttpResult nf = client->Get(Bg(), "/status/404");
  ASSERT_NE(nf.response, nullptr);
  EXPECT_EQ(nf.response->Status, "404 Not Found");
  // With no message of its own, the error's text falls back to the status line, here "404 Not
  // Found".
  EXPECT_EQ(nf.err.Text(), "HttpError: 404 Not Found (status: 404)");
  EXPECT_EQ(nf.response->Request.Method, "GET");
  EXPECT_EQ(nf.response->Request.URL, server_.URL() + "/status/404");
  EXPECT_EQ(nf.response->Request.Path, "/status/404");
}

// A message takes the place of the status text when there is one, and the number in brackets is
// printed in both cases, even when it is 0 because no response came.
TEST(HttpErrorText, MessageOrStatus) {
  EXPECT_EQ(HttpError::Make(0, "", "Get \"x\": boom", nullptr).Text(),
            "HttpError: Get \"x\": boom (status: 0)");
  EXPECT_EQ(HttpError::Make(503, "503 Service Unavailable", "", nullptr).Text(),
            "HttpError: 503 Service Unavailable (status: 503)");
}

// Responses whose declared length a size limit is checked against.
RawServer::Handler Declaring(std::optional<size_t> length, int status = 200) {
  // Builds a handler that sends `length` bytes with a matching Content-Length, or, for nullopt, a
  // chunked body that declares no total. It keeps answering on one connection until a read yields
  // no request or a write fails.
  return [length, status](testsupport::RawConnection& c) {
    while (!c.ReadRequest().empty()) {
      std::string head = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
      if (length) {
        head +=
            "Content-Length: " + std::to_string(*length) + "\r\n\r\n" + std::string(*length, 'b');
      } else {
        // The chunk size is hexadecimal: c8 is 200, the number of bytes that follow.
        head += "Transfer-Encoding: chunked\r\n\r\n" + std::string("c8\r\n") +
                std::string(200, 'b') + "\r\n0\r\n\r\n";
      }
      if (!c.Write(head)) return;
    }
  };
}

TEST_F(ClientTest, SizeLimitBoundaries) {
  SecurityConfig sec;
  sec.MaxResponseSize = 100;
  struct Case {
    std::optional<size_t> length;
    int status;
    std::string want_err;
  };
  // With a limit of 100, a declared 101 fails and 100 passes. The chunked body passes too although
  // it has 200 bytes, because this limit is compared with the declared length and not with what is
  // read.
  for (const Case& c : {Case{101, 200, "response size 101 bytes exceeds limit of 100 bytes"},
                        Case{100, 200, ""}, Case{std::nullopt, 200, ""},
                        // The size check comes before the status check.
                        Case{101, 500, "response size 101 bytes exceeds limit of 100 bytes"}}) {
    RawServer s(Declaring(c.length, c.status));
    auto client = NewHttpClient(s.URL(), std::chrono::seconds(5), nullptr, nullptr, &sec);
    bool chain_ran = false;
    // Buffering is wrapped so that the test can tell whether the chain ran. A response refused for
    // its size is dropped before the interceptors, so none of them sees it.
    client->Interceptors.Response.Use([&](HttpResult in) {
      chain_ran = true;
      return httpclient_test::Buffering()(std::move(in));
    });
    HttpResult r = client->Get(Bg(), "/");
    if (c.want_err.empty()) {
      EXPECT_TRUE(r.err.ok()) << r.err.Text();
      ASSERT_NE(r.response, nullptr);
      // 200 is the length of the chunked body that Declaring sends when no length is given.
      EXPECT_EQ(ReadBody(*r.response).size(), c.length.value_or(200));
      EXPECT_TRUE(chain_ran);
    } else {
      EXPECT_EQ(r.response, nullptr);
      EXPECT_EQ(r.err.Text(), c.want_err);
      EXPECT_FALSE(chain_ran);
    }
  }
}

TEST_F(ClientTest, StrictModeDefaultLimit) {
  SecurityConfig strict;
  strict.StrictMode = true;
  // Only the headers are ever sent: the check needs no body byte.
  RawServer over(
      scripts::HeadersThenSilence("HTTP/1.1 200 OK\r\nContent-Length: 52428801\r\n\r\n"));
  auto client = NewHttpClient(over.URL(), std::chrono::seconds(5), nullptr, nullptr, &strict);
  // The strict default is 52428800 bytes, which is 50 × 1024 × 1024; one byte more is refused.
  EXPECT_EQ(client->Get(Bg(), "/").err.Text(),
            "response size 52428801 bytes exceeds limit of 52428800 bytes");

  // At the limit itself the response passes. No body byte follows, yet Get succeeds, since without
  // an interceptor to read it the call does not wait for the body.
  RawServer at(scripts::HeadersThenSilence("HTTP/1.1 200 OK\r\nContent-Length: 52428800\r\n\r\n"));
  auto client2 = NewHttpClient(at.URL(), std::chrono::seconds(5), nullptr, nullptr, &strict);
  HttpResult r = client2->Get(Bg(), "/");
  EXPECT_TRUE(r.err.ok()) << r.err.Text();
  ASSERT_NE(r.response, nullptr);
  EXPECT_EQ(r.response->ContentLength, 52428800);
}

TEST_F(ClientTest, NoSecuritySettingsNoChecks) {
  // The length does not fit in 32 bits, so it also has to be parsed with a wider type.
  RawServer s(
      scripts::HeadersThenSilence("HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n"));
  auto client = NewHttpClient(s.URL(), std::chrono::seconds(5));
  HttpResult r = client->Get(Bg(), "/");
  EXPECT_TRUE(r.err.ok()) << r.err.Text();
}

TEST_F(ClientTest, OneSecondDeadlineAgainstASilentServer) {
  RawServer s(scripts::NeverAnswer());
  auto client = NewHttpClient(s.URL(), std::chrono::seconds(5));
  HttpResult seen;
  bool chain_ran = false;
  // The response chain runs for transport failures too, with a null response, so an interceptor
  // has to test `response` before using it. The copy in `seen` shows what the chain received.
  client->Interceptors.Response.Use([&](HttpResult in) {
    chain_ran = true;
    seen = in;
    return in;
  });
  RequestConfig rc;
  // The request's own limit replaces the client's five seconds. The upper bound of 2.5 seconds
  // below would fail if the default were used, and the lower one of 950 ms leaves a little room
  // under the full second.
  rc.Timeout = std::chrono::seconds(1);
  auto start = std::chrono::steady_clock::now();
  HttpResult r = client->Get(Bg(), "/slow", &rc);
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(950));
  EXPECT_LT(elapsed, std::chrono::milliseconds(2500));
  ASSERT_TRUE(chain_ran);
  EXPECT_EQ(seen.response, nullptr);
  const HttpError* he = seen.err.As<HttpError>();
  ASSERT_NE(he, nullptr);
  EXPECT_EQ(he->StatusCode, 0);
  EXPECT_EQ(he->Status, "");
  // The message names the method with one capital, then the full address in quotes, then the
  // cause. The outer text adds the prefix and the status, which is 0 without a response.
  EXPECT_EQ(he->Message, "Get \"" + s.URL() + "/slow\": context deadline exceeded");
  EXPECT_EQ(r.err.Text(), "HttpError: " + he->Message + " (status: 0)");
}

// A caller's request body is read under the request's deadline: a stream
// that never ends fails the request when the time is up, before any
// connection is made.
TEST_F(ClientTest, EndlessRequestBodyRunsIntoTheDeadline) {
  class Endless : public Reader {
   public:
    // Yields one byte after each 5 ms pause, about 60 at most within the 300 ms limit. For a
    // non-empty buffer it does not return 0, which a reader would take for the end of the stream.
    size_t Read(char* buf, size_t len, Error* /*err*/) override {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (len == 0) return 0;
      buf[0] = 'x';
      return 1;
    }
  };
  RawServer s(scripts::NeverAnswer());
  auto client = NewHttpClient(s.URL(), std::chrono::milliseconds(300));
  RequestConfig rc;
  rc.Method = "POST";
  rc.URL = "/up";
  rc.Body = std::make_shared<Endless>();
  HttpResult r = client->Do(Bg(), &rc);
  const auto* http = r.err.As<HttpError>();
  ASSERT_NE(http, nullptr) << r.err.Text();
  EXPECT_EQ(http->Kind, FailureKind::kTimeout);
  // The deadline is recognisable in two ways, by the error's kind and by the identity of the
  // context's own error.
  EXPECT_TRUE(r.err.Is(ErrDeadlineExceeded()));
  // No connection was accepted, so the body is read before dialling and a stalled stream costs the
  // server nothing.
  EXPECT_EQ(s.Accepted(), 0);
}

TEST_F(ClientTest, InterceptorTimeoutApplies) {
  RawServer s(scripts::NeverAnswer());
  auto client = NewHttpClient(s.URL(), std::chrono::seconds(30));
  // The limit must be read after the request chain has run. If it were fixed earlier, the client's
  // 30 seconds would apply and the five-second bound below would fail.
  client->Interceptors.Request.Use([](RequestConfig& c) {
    c.Timeout = std::chrono::milliseconds(200);
    return Error();
  });
  auto start = std::chrono::steady_clock::now();
  HttpResult r = client->Get(Bg(), "/");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_NE(r.err.Text().find("context deadline exceeded"), std::string::npos) << r.err.Text();
}

// A limit below one millisecond must stay a limit. Cut down to 0 ms it could turn into libcurl's
// "no timeout", and against this silent server the call would not return.
TEST_F(ClientTest, DefaultTimeoutOfOneNanosecondStays) {
  RawServer s(scripts::NeverAnswer());
  auto client = NewHttpClient(s.URL(), std::chrono::nanoseconds(1));
  HttpResult r = client->Get(Bg(), "/");
  EXPECT_NE(r.err.Text().find("context deadline exceeded"), std::string::npos) << r.err.Text();
}

TEST_F(ClientTest, CallerCancellation) {
  RawServer s(scripts::NeverAnswer());
  auto client = NewHttpClient(s.URL(), std::chrono::seconds(30));
  Context ctx = Context::Background().WithCancel();
  // Waits for the connection before cancelling, so the request is already under way and not
  // refused at the start.
  std::thread canceller([&] {
    s.WaitAccepted(1);
    ctx.Cancel();
  });
  HttpResult r = client->Get(ctx, "/");
  // The thread holds references to `s` and `ctx`, and destroying a thread that is still joinable
  // ends the program, so it is joined before either goes out of scope.
  canceller.join();
  EXPECT_EQ(r.err.As<HttpError>()->Message, "Get \"" + s.URL() + "/\": context canceled");
}

// A request waiting for its answer is woken by the cancellation itself, of
// its own context or of an ancestor, rather than noticing it when the poll
// next returns on its own (libcurl's timers here: every 200 ms).
TEST_F(ClientTest, CancellationWakesAWaitingRequest) {
  // With 0 the request uses the cancelled context itself. With 2 it uses a grandchild, so the
  // cancellation has to travel down two levels to wake it.
  for (int generations : {0, 2}) {
    SCOPED_TRACE(generations);
    RawServer s(scripts::NeverAnswer());
    auto client = NewHttpClient(s.URL(), std::chrono::seconds(30));
    const Context root = Context::Background().WithCancel();
    Context ctx = root;
    for (int i = 0; i < generations; ++i) ctx = ctx.WithCancel();
    // Written by the cancelling thread and read after the join, which orders the two accesses
    // without a lock.
    std::chrono::steady_clock::time_point canceled_at;
    std::thread canceller([&] {
      s.WaitAccepted(1);
      // Long enough for the request to be waiting in its poll.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      canceled_at = std::chrono::steady_clock::now();
      root.Cancel();
    });
    HttpResult r = client->Get(ctx, "/");
    const auto returned_at = std::chrono::steady_clock::now();
    canceller.join();
    EXPECT_EQ(KindOf(r.err), FailureKind::kCanceled);
    // The bound is half of the 200 ms timer period, so a request that merely waits for its next
    // timer will usually exceed it.
    EXPECT_LT(returned_at - canceled_at, std::chrono::milliseconds(100));
  }
}

TEST_F(ClientTest, EmptyBaseAndRelativePathFailsAtTheTransport) {
  // Without StrictMode the address "/items" builds, and the transport refuses its empty scheme,
  // which gives an HttpError. The strict client below stops earlier, while building, and its text
  // has the "build URL" prefix instead.
  auto client = NewHttpClient("", std::chrono::seconds(5));
  HttpResult r = client->Get(Bg(), "/items");
  EXPECT_EQ(r.err.Text(),
            "HttpError: Get \"/items\": unsupported protocol scheme \"\" (status: 0)");

  SecurityConfig strict;
  strict.StrictMode = true;
  auto strict_client = NewHttpClient("", std::chrono::seconds(5), nullptr, nullptr, &strict);
  r = strict_client->Get(Bg(), "/items");
  EXPECT_EQ(r.err.Text(), "build URL: protocol \"\" is not allowed, allowed: [http https]");
  // The wrapped error stays reachable as the cause, separate from the prefix.
  EXPECT_NE(r.err.Cause().Text().find("protocol"), std::string::npos);
}

TEST_F(ClientTest, TransportFailureTexts) {
  // The inner block destroys the server and leaves a port that was free a moment ago and should
  // have no listener. Connecting to it is then refused.
  int closed_port;
  {
    RawServer gone(scripts::DropConnection());
    closed_port = gone.port();
  }
  const std::string addr = "127.0.0.1:" + std::to_string(closed_port);
  auto client = NewHttpClient("", std::chrono::seconds(5));
  // The password is replaced by three asterisks wherever the address is quoted, while the user
  // name stays readable.
  HttpResult r = client->Post(Bg(), "http://user:secret@" + addr + "/x");
  EXPECT_EQ(r.err.As<HttpError>()->Message, "Post \"http://user:***@" + addr + "/x\": dial tcp " +
                                                addr + ": connect: connection refused");

  // An IPv6 literal keeps the one pair of brackets it is written with.
  const std::string v6 = "[::1]:" + std::to_string(closed_port);
  r = client->Get(Bg(), "http://" + v6 + "/x");
  // (The cause depends on whether the machine has IPv6 at all.)
  const std::string v6_prefix = "Get \"http://" + v6 + "/x\": dial tcp " + v6 + ": connect: ";
  EXPECT_EQ(r.err.As<HttpError>()->Message.rfind(v6_prefix, 0), 0u)
      << r.err.As<HttpError>()->Message;

  // A password stays hidden also in an address that does not parse.
  r = client->Get(Bg(), "http://user:secret@" + addr + "/%zz");
  EXPECT_EQ(r.err.Text(),
            "build URL: parse \"http://user:***@" + addr + "/%zz\": invalid URL escape \"%zz\"");

  RawServer drop(scripts::DropConnection());
  // A connection that is accepted and then closed without an answer is reported as EOF, unlike the
  // refused one above.
  r = client->Get(Bg(), drop.URL() + "/d");
  EXPECT_EQ(r.err.As<HttpError>()->Message, "Get \"" + drop.URL() + "/d\": EOF");

  RequestConfig bad_header;
  // The line break in the value would start a second header line on the wire. The request fails
  // instead, and the error gives the header's name but not its value.
  bad_header.Headers = HeaderMap{{"X-Evil", "a\r\nX-Injected: 1"}};
  r = client->Get(Bg(), drop.URL() + "/h", &bad_header);
  EXPECT_EQ(r.err.As<HttpError>()->Message,
            "Get \"" + drop.URL() + "/h\": net/http: invalid header field value for \"X-Evil\"");
}

// A failure that quotes the request's credentials back is masked, and keeps
// its kind.
TEST_F(ClientTest, AMaskedFailureKeepsItsKind) {
  // The opening bracket without a closing one makes the Location unparsable, so the error has to
  // quote it, and it holds the same token that the request sends in Authorization.
  RawServer echo(scripts::Respond(
      "HTTP/1.1 302 Found\r\nLocation: http://[secret-token/\r\nContent-Length: 0\r\n\r\n"));
  auto client = NewHttpClient("", std::chrono::seconds(5));
  RequestConfig rc;
  rc.URL = echo.URL() + "/x";
  rc.Headers = HeaderMap{{"Authorization", "Bearer secret-token"}};
  HttpResult r = client->Do(Bg(), &rc);
  ASSERT_NE(r.err.As<HttpError>(), nullptr);
  // Eight asterisks stand for the token, while the address around it stays legible.
  EXPECT_EQ(r.err.As<HttpError>()->Message,
            "Get \"" + echo.URL() + "/x\": failed to parse Location header \"http://[********/\"");
  EXPECT_EQ(r.err.Text().find("secret-token"), std::string::npos);
  // Masking must not lose the classification: the kind is checked on the HttpError and through
  // KindOf.
  EXPECT_EQ(r.err.As<HttpError>()->Kind, FailureKind::kProtocol);
  EXPECT_EQ(KindOf(r.err), FailureKind::kProtocol);
}

// A program tells failures apart by their kind, and the context's errors by
// identity, never by matching text.
TEST_F(ClientTest, TransportFailuresHaveKinds) {
  int closed_port;
  {
    RawServer gone(scripts::DropConnection());
    closed_port = gone.port();
  }
  const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port);
  RawServer drop(scripts::DropConnection());
  RawServer silent(scripts::NeverAnswer());
  RawServer not_http(scripts::Respond("HELLO\r\n\r\n"));
  // Redirects to a path that gives the same answer again, so the chain ends at the client's
  // redirect limit.
  RawServer loop(
      scripts::Respond("HTTP/1.1 302 Found\r\nLocation: /again\r\nContent-Length: 0\r\n\r\n"));
  // Answers in plain text at once, also to a TLS handshake.
  RawServer plain([](testsupport::RawConnection& c) { c.Write("HTTP/1.1 200 OK\r\n\r\n"); });
  const Context canceled = Bg().WithCancel();
  // Cancelled before use, so that row must fail as cancelled and not with the dropped connection
  // its server would otherwise cause.
  canceled.Cancel();

  struct Row {
    const char* name;
    std::string url;
    Context ctx;
    FailureKind kind;
    const Error* is;  // the context error the failure must be
  };
  // One row for each way an exchange can fail without a usable response. The ".invalid" domain is
  // reserved and does not resolve. The TLS row speaks https to a server that answers in plain
  // text, so the handshake fails.
  const Row rows[] = {
      {"scheme", "ftp://127.0.0.1/x", Bg(), FailureKind::kRequest, nullptr},
      {"name", "http://no-such-host.invalid/x", Bg(), FailureKind::kNameResolution, nullptr},
      {"refused", closed + "/x", Bg(), FailureKind::kConnection, nullptr},
      {"closed unanswered", drop.URL() + "/x", Bg(), FailureKind::kConnection, nullptr},
      {"TLS to plain HTTP", "https://127.0.0.1:" + std::to_string(plain.port()) + "/x", Bg(),
       FailureKind::kTLS, nullptr},
      {"time limit", silent.URL() + "/x", Bg(), FailureKind::kTimeout, &ErrDeadlineExceeded()},
      {"cancelled", drop.URL() + "/x", canceled, FailureKind::kCanceled, &ErrCanceled()},
      {"redirect limit", loop.URL() + "/x", Bg(), FailureKind::kRedirectLimit, nullptr},
      {"not HTTP", not_http.URL() + "/x", Bg(), FailureKind::kProtocol, nullptr},
  };
  auto client = NewHttpClient("", std::chrono::milliseconds(500));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HttpResult r = client->Get(row.ctx, row.url);
    const auto* http = r.err.As<HttpError>();
    ASSERT_NE(http, nullptr) << r.err.Text();
    EXPECT_EQ(http->StatusCode, 0);
    EXPECT_EQ(http->Kind, row.kind) << r.err.Text();
    EXPECT_EQ(KindOf(r.err), row.kind);
    // `is` holds the address of the shared error object. In rows with a null pointer both identity
    // checks must be false, so a refused connection, for instance, may not pass for a timeout.
    EXPECT_EQ(r.err.Is(ErrDeadlineExceeded()), row.is == &ErrDeadlineExceeded());
    EXPECT_EQ(r.err.Is(ErrCanceled()), row.is == &ErrCanceled());
  }

  // A response with an error status is no transport failure: it has a kind
  // of its own.
  RawServer missing(scripts::Respond("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"));
  HttpResult r = client->Get(Bg(), missing.URL() + "/x");
  ASSERT_NE(r.err.As<HttpError>(), nullptr);
  // Here there is a response beside the error, in contrast to the rows above, whose status code is
  // 0.
  EXPECT_NE(r.response, nullptr);
  EXPECT_EQ(r.err.As<HttpError>()->Kind, FailureKind::kErrorStatus);
  EXPECT_EQ(KindOf(r.err), FailureKind::kErrorStatus);
  // A default Error is the success value and has the kind kNone.
  EXPECT_EQ(KindOf(Error()), FailureKind::kNone);
}

// The failures that are no transport failure have kinds too, for KindOf to
// tell apart without reading their texts, which stay as they were.
TEST_F(ClientTest, EveryFailureOfAnExchangeHasAKind) {
  const std::string doc = testsupport::Gzip("document");
  RawServer short_body(scripts::ShortBody(10, "only"));  // within the ceiling of 16
  // Drops the last four bytes of the gzip trailer, which hold the length. The headers declare no
  // size, so the close alone would look like a normal end; it is the decoder that notices the
  // missing bytes.
  RawServer short_gzip([&doc](testsupport::RawConnection& c) {
    if (c.ReadRequest().empty()) return;
    c.Write("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + doc.substr(0, doc.size() - 4));
    c.Close();
  });
  // "plain text" is ten bytes, as declared, so the transfer itself is complete and just the
  // decoding can fail.
  RawServer not_gzip(scripts::Respond(
      "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 10\r\n\r\nplain text"));
  // Seventeen bytes, one over the ceiling of 16. The chunked server below sends the same bytes
  // with the size written as hexadecimal 11, so the excess shows up while reading and not in the
  // headers.
  RawServer long_body(
      scripts::Respond("HTTP/1.1 200 OK\r\nContent-Length: 17\r\n\r\n"
                       "0123456789abcdefg"));
  RawServer chunked_long(scripts::Respond(
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n11\r\n0123456789abcdefg\r\n0\r\n\r\n"));
  RawServer silent_body(
      scripts::HeadersThenSilence("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n"));

  struct Row {
    const char* name;
    std::string url;
    const char* method;
    std::string want_text;
    FailureKind kind;
  };
  const Row rows[] = {
      {"body breaks off", short_body.URL() + "/x", "GET", "buffer response body: unexpected EOF",
       FailureKind::kConnection},
      {"gzip body breaks off", short_gzip.URL() + "/x", "GET",
       "buffer response body: unexpected EOF", FailureKind::kConnection},
      {"body does not decode", not_gzip.URL() + "/x", "GET",
       "buffer response body: gzip: incorrect header check", FailureKind::kProtocol},
      {"declared length over the ceiling", long_body.URL() + "/x", "GET",
       "buffer response body: body exceeds the limit of 16 bytes", FailureKind::kTooLarge},
      {"body over the ceiling", chunked_long.URL() + "/x", "GET",
       "buffer response body: body exceeds the limit of 16 bytes", FailureKind::kTooLarge},
      {"body runs into the deadline", silent_body.URL() + "/x", "GET",
       "buffer response body: context deadline exceeded", FailureKind::kTimeout},
      {"address does not parse", "http://127.0.0.1:1/%zz", "GET",
       "build URL: parse \"http://127.0.0.1:1/%zz\": invalid URL escape \"%zz\"",
       FailureKind::kRequest},
      {"method is no token", short_body.URL() + "/x", "BAD METHOD",
       "create request: net/http: invalid method \"BAD METHOD\"", FailureKind::kRequest},
  };
  auto client = NewHttpClient("", std::chrono::milliseconds(500));
  // The rows on bodies depend on this interceptor: it reads each body inside the call, so a
  // failure while reading becomes the result's error, with the "buffer response body" prefix.
  client->Interceptors.Response.Use(NewBufferingInterceptor(16));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RequestConfig rc;
    rc.URL = row.url;
    rc.Method = row.method;
    HttpResult r = client->Do(Bg(), &rc);
    EXPECT_EQ(r.err.Text(), row.want_text);
    EXPECT_EQ(KindOf(r.err), row.kind);
    // Of these rows, the silent body alone runs out of time, so it alone may match the context's
    // error.
    EXPECT_EQ(r.err.Is(ErrDeadlineExceeded()), row.kind == FailureKind::kTimeout);
  }

  // The declared size over SecurityConfig's limit, and over a strict client's
  // scheme list.
  SecurityConfig sec;
  sec.StrictMode = true;
  // An explicit limit takes the place of the strict default of 52428800 bytes.
  sec.MaxResponseSize = 16;
  auto strict = NewHttpClient("", std::chrono::seconds(5), nullptr, nullptr, &sec);
  HttpResult r = strict->Get(Bg(), long_body.URL() + "/x");
  // This client has no buffering interceptor, and the wording differs from the row above: it comes
  // from the check of the declared size, before any body is read.
  EXPECT_EQ(r.err.Text(), "response size 17 bytes exceeds limit of 16 bytes");
  EXPECT_EQ(KindOf(r.err), FailureKind::kTooLarge);
  r = strict->Get(Bg(), "ftp://127.0.0.1/x");
  EXPECT_EQ(r.err.Text(), "build URL: protocol \"ftp\" is not allowed, allowed: [http https]");
  EXPECT_EQ(KindOf(r.err), FailureKind::kRequest);

  // An interceptor's own error keeps its own text, of no kind the library knows.
  strict->Interceptors.Request.Use([](RequestConfig&) { return Error::New("no, thanks"); });
  // The interceptor's error ends the call before anything is sent, and it comes back without a
  // prefix or an HttpError around it.
  r = strict->Get(Bg(), long_body.URL() + "/x");
  EXPECT_EQ(r.err.Text(), "no, thanks");
  EXPECT_EQ(KindOf(r.err), FailureKind::kOther);
}

TEST_F(ClientTest, SequentialRequestsReuseOneConnection) {
  testsupport::TestHttpServer server;
  server.server().Get("/n", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(5000, 'n'), "application/octet-stream");
  });
  server.server().Post("/n", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.body, "application/octet-stream");
  });
  server.Start();
  auto client = NewHttpClient(server.URL(), std::chrono::seconds(5));
  // Reads each body to its end within the call. A connection with unread bytes left on it could
  // not carry the next request.
  client->Interceptors.Response.Use(httpclient_test::Buffering());
  for (int i = 0; i < 20; ++i) {
    json::Value v(i);
    HttpResult r = i % 2 == 0 ? client->Get(Bg(), "/n") : client->Post(Bg(), "/n", &v);
    ASSERT_TRUE(r.err.ok()) << r.err.Text();
    // Even rounds GET the 5000 bytes, and odd rounds POST the number as JSON and get it echoed,
    // "7" for i = 7. Checking the content shows that no bytes of an earlier answer leak into the
    // next one on the shared connection.
    EXPECT_EQ(ReadBody(*r.response), i % 2 == 0 ? std::string(5000, 'n') : std::to_string(i));
  }
  EXPECT_EQ(server.ConnectionsSeen(), 1);
}

TEST_F(ClientTest, ReuseCountedByAcceptedConnections) {
  RawServer s(scripts::Respond("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"));
  auto client = NewHttpClient(s.URL(), std::chrono::seconds(5));
  // Even without an interceptor, a body that had fully arrived with the
  // headers leaves its connection reusable.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(client->Get(Bg(), "/").err.ok());
  // Ten requests and one accepted connection: the count is taken at the server, so it does not
  // depend on what the client reports.
  EXPECT_EQ(s.Accepted(), 1);
}

}  // namespace
