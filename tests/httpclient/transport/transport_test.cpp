// The transport's streaming body, TLS and content decoding.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "httpclient/buffering.h"
#include "httpclient/env.h"
#include "support/gzip.h"
#include "support/http_server.h"
#include "support/raw_server.h"
#include "support/test_certs.h"
#include "test_util.h"

namespace {

using namespace httpclient;
using httpclient_test::Bg;
using httpclient_test::ReadBody;
using httpclient_test::ReadBodyEach;
using testsupport::RawServer;
namespace scripts = testsupport::scripts;

// Reads each answer's body to its end inside the response chain, where the
// body's own failure shows (Do's caller sees only the head), through ReadAll
// or, with `each`, through ReadEach.
void ReadEveryBody(HttpClient& client, std::string* got, Error* err, bool each = false) {
  client.Interceptors.Response.Use([got, err, each](HttpResult in) {
    if (in.response) *got = each ? ReadBodyEach(*in.response, err) : ReadBody(*in.response, err);
    return in;
  });
}

class TransportTest : public ::testing::Test {
 protected:
  ScopedEnv env_{{}};
};

TEST_F(TransportTest, BodyStreamsWhileTheServerHoldsItBack) {
  RawServer s(scripts::HoldBodyUntilReleased(
      "HTTP/1.1 200 OK\r\nContent-Length: 11\r\nX-Early: yes\r\n\r\n", "hello world"));
  auto client = NewHttpClient(s.URL(), std::chrono::seconds(5));
  std::string body;
  Error read_err;
  client->Interceptors.Response.Use([&](HttpResult in) {
    // The headers are here while the server still holds the body back.
    EXPECT_TRUE(in.err.ok());
    EXPECT_EQ(in.response->StatusCode, 200);
    EXPECT_EQ(in.response->Status, "200 OK");
    EXPECT_EQ(in.response->Header.Get("x-early"), "yes");
    EXPECT_EQ(in.response->ContentLength, 11);
    s.Release();
    body = ReadBody(*in.response, &read_err);
    return in;
  });
  HttpResult r = client->Get(Bg(), "/held");
  EXPECT_TRUE(r.err.ok());
  EXPECT_TRUE(read_err.ok()) << read_err.Text();
  EXPECT_EQ(body, "hello world");
}

// A body streams only until Do returns; reading it later says so, even when
// all of it had arrived. The buffering interceptor keeps it readable.
TEST_F(TransportTest, UnreadBodyIsReleasedWithDoUnlessBuffered) {
  testsupport::TestHttpServer server;
  server.server().Get("/b", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("all of it arrived with the headers", "application/octet-stream");
  });
  server.Start();
  auto client = NewHttpClient(server.URL(), std::chrono::seconds(5));
  HttpResult r = client->Get(Bg(), "/b");
  ASSERT_TRUE(r.err.ok());
  Error err;
  std::string data = ReadBody(*r.response, &err);
  EXPECT_TRUE(data.empty());
  EXPECT_EQ(err.Text(),
            "http: response already released: read its body inside a response interceptor, "
            "such as NewBufferingInterceptor");
  EXPECT_TRUE(r.response->body->Close().ok());

  client->Interceptors.Response.Use(NewBufferingInterceptor());
  r = client->Get(Bg(), "/b");
  ASSERT_TRUE(r.err.ok()) << r.err.Text();
  EXPECT_EQ(ReadBody(*r.response, &err), "all of it arrived with the headers");
  EXPECT_TRUE(err.ok()) << err.Text();
}

// One thread sending to the same addresses again and in turn: each request
// reaches its own address, whether the thread sent to it just before, to
// another one in between, or to one with an escape in its host or path.
TEST_F(TransportTest, RepeatedAddressesReachTheirOwnTarget) {
  testsupport::TestHttpServer server;
  server.server().Get(".*", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_header_value("Host") + " " + req.path + "?" + req.get_param_value("q"),
                    "text/plain");
  });
  server.Start();
  const std::string port = std::to_string(server.port());
  auto client = NewHttpClient("", std::chrono::seconds(5));
  client->Interceptors.Response.Use(NewBufferingInterceptor());
  struct Case {
    std::string url;
    std::string answer;  // Host, path and query as the server read them
  };
  const Case cases[] = {
      {server.URL() + "/a?q=1", "127.0.0.1:" + port + " /a?1"},
      {server.URL() + "/a?q=1", "127.0.0.1:" + port + " /a?1"},
      {server.URL() + "/a?q=2", "127.0.0.1:" + port + " /a?2"},
      {server.LocalhostURL() + "/a?q=2", "localhost:" + port + " /a?2"},
      {server.URL() + "/a?q=2", "127.0.0.1:" + port + " /a?2"},
      {server.URL() + "/b%41?q=%33", "127.0.0.1:" + port + " /bA?3"},
      {server.URL() + "/b%41?q=%33", "127.0.0.1:" + port + " /bA?3"},
      {"http://127.0.0.%31:" + port + "/c?q=4", "127.0.0.1:" + port + " /c?4"},
      {server.URL() + "/a?q=1", "127.0.0.1:" + port + " /a?1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    HttpResult r = client->Get(Bg(), c.url);
    ASSERT_TRUE(r.err.ok()) << r.err.Text();
    EXPECT_EQ(ReadBody(*r.response), c.answer);
    EXPECT_EQ(r.response->Request.URL, c.url);
  }
}

// Reads get the body's bytes in order, whether they arrive straight into the
// reader's room (the body comes after the reading began) or are staged
// because it was too small: pieces of 1 byte up to more than one network
// read, and the buffering interceptor's reading into a string, of a body
// whose bytes tell every position apart.
TEST_F(TransportTest, ReadsGetTheBodyInOrder) {
  std::string body(300000, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i % 251);
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  for (const bool buffered : {false, true}) {
    SCOPED_TRACE(buffered ? "buffered" : "read in pieces");
    RawServer s(scripts::HoldBodyUntilReleased(head, body));
    auto client = NewHttpClient(s.URL(), std::chrono::seconds(5));
    std::string got;
    Error err;
    client->Interceptors.Response.Use([&](HttpResult in) {
      s.Release();
      if (buffered) return in;
      const size_t sizes[] = {1, 7, 4096, 16384, 70000, 3};
      std::string buf(70000, '\0');
      for (size_t i = 0;; ++i) {
        const size_t n = in.response->body->Read(buf.data(), sizes[i % std::size(sizes)], &err);
        got.append(buf, 0, n);
        if (n == 0 || err) break;
      }
      return in;
    });
    if (buffered) {
      client->Interceptors.Response.Use(NewBufferingInterceptor());
      ReadEveryBody(*client, &got, &err);
    }
    ASSERT_TRUE(client->Get(Bg(), "/b").err.ok());
    EXPECT_TRUE(err.ok()) << err.Text();
    EXPECT_EQ(got.size(), body.size());
    EXPECT_TRUE(got == body);
  }
}

TEST_F(TransportTest, DeclaredLengthOverLimitRefusedBeforeAnyBodyByte) {
  std::atomic<bool> body_sent{false};
  RawServer s([&](testsupport::RawConnection& c) {
    if (c.ReadRequest().empty()) return;
    c.Write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
    c.WaitForRelease();
    body_sent = c.Write(std::string(1000, 'x'));
  });
  SecurityConfig sec;
  sec.MaxResponseSize = 999;
  auto client = NewHttpClient(s.URL(), std::chrono::seconds(5), nullptr, nullptr, &sec);
  HttpResult r = client->Get(Bg(), "/big");
  EXPECT_FALSE(body_sent.load());
  EXPECT_EQ(r.response, nullptr);
  EXPECT_EQ(r.err.Text(), "response size 1000 bytes exceeds limit of 999 bytes");
  s.Release();
}

TEST_F(TransportTest, BodyThatBreaksOffGivesAReadError) {
  for (const bool each : {false, true}) {
    SCOPED_TRACE(each ? "ReadEach" : "ReadAll");
    RawServer s(scripts::ShortBody(100, "only this"));
    auto client = NewHttpClient(s.URL(), std::chrono::seconds(5));
    std::string got;
    Error err;
    ReadEveryBody(*client, &got, &err, each);
    HttpResult r = client->Get(Bg(), "/short");
    EXPECT_TRUE(r.err.ok());
    EXPECT_EQ(got, "only this");
    EXPECT_EQ(err.Text(), "unexpected EOF");
  }
}

TEST_F(TransportTest, DeadlineHoldsWhileTheBodyIsRead) {
  for (const bool each : {false, true}) {
    SCOPED_TRACE(each ? "ReadEach" : "ReadAll");
    RawServer s(scripts::HeadersThenSilence("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"));
    auto client = NewHttpClient(s.URL(), std::chrono::seconds(5));
    std::string got;
    Error err;
    ReadEveryBody(*client, &got, &err, each);
    RequestConfig rc;
    rc.Timeout = std::chrono::milliseconds(300);
    auto start = std::chrono::steady_clock::now();
    client->Get(Bg(), "/", &rc);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(got, "abc");
    EXPECT_EQ(err.Text(), "context deadline exceeded");
  }
}

// A kept-alive connection that the server closes after reading the next
// request, before any byte of the answer: libcurl would send the request
// again on a new connection. Only an idempotent method goes out again (once);
// a POST or PATCH fails as a connection failure and reaches the server once.
TEST_F(TransportTest, RequestOnAClosedReusedConnectionIsSentAgainOnlyWhenIdempotent) {
  struct Row {
    const char* method;
    bool resent;
  };
  for (const Row& row : {Row{"POST", false}, Row{"PATCH", false}, Row{"GET", true},
                         Row{"PUT", true}, Row{"DELETE", true}, Row{"HEAD", true}}) {
    SCOPED_TRACE(row.method);
    std::atomic<int> arrivals{0};  // requests for /second that reached the server
    RawServer s([&](testsupport::RawConnection& c) {
      for (int served = 0;; ++served) {
        const std::string req = c.ReadRequest();
        if (req.empty()) return;
        if (req.find(" /second ") != std::string::npos) ++arrivals;
        if (c.index() == 0 && served == 1) return c.Close();
        c.Write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
      }
    });
    auto client = NewHttpClient(s.URL(), std::chrono::seconds(5));
    client->Interceptors.Response.Use(httpclient_test::Buffering());
    ASSERT_TRUE(client->Get(Bg(), "/first").err.ok());

    RequestConfig rc;
    rc.Method = row.method;
    rc.URL = "/second";
    if (std::string(row.method) != "GET" && std::string(row.method) != "HEAD") {
      rc.Body = std::make_shared<BytesReader>("payload");
    }
    HttpResult r = client->Do(Bg(), &rc);
    if (row.resent) {
      EXPECT_TRUE(r.err.ok()) << r.err.Text();
      EXPECT_EQ(arrivals.load(), 2);
      EXPECT_EQ(s.Accepted(), 2);
    } else {
      EXPECT_EQ(KindOf(r.err), FailureKind::kConnection);
      EXPECT_NE(r.err.Text().find("connection closed before the answer began; not sent again"),
                std::string::npos)
          << r.err.Text();
      EXPECT_EQ(arrivals.load(), 1);
      // The next request goes out as usual.
      EXPECT_TRUE(client->Get(Bg(), "/third").err.ok());
    }
  }
}

// A pooled handle's next answer opening its headers with a folded line: some
// libcurl releases keep a pointer into the previous answer's freed headers
// and would append the line there. Whatever the linked libcurl makes of the
// line, the client survives it and serves the next request.
TEST_F(TransportTest, FoldedLineOpeningTheNextAnswerOnAReusedHandle) {
  // Each answer on a connection of its own: the handle is reused, the
  // connection is not.
  RawServer s([](testsupport::RawConnection& c) {
    if (c.ReadRequest().empty()) return;
    c.Write(c.index() == 1 ? "HTTP/1.1 200 OK\r\n  Folded: value\r\nConnection: close\r\n"
                             "Content-Length: 2\r\n\r\nok"
                           : "HTTP/1.1 200 OK\r\nX-Last: value\r\nConnection: close\r\n"
                             "Content-Length: 2\r\n\r\nok");
  });
  auto client = NewHttpClient(s.URL(), std::chrono::seconds(5));
  client->Interceptors.Response.Use(httpclient_test::Buffering());
  ASSERT_TRUE(client->Get(Bg(), "/first").err.ok());
  (void)client->Get(Bg(), "/second");  // an answer or a failure, never a crash
  EXPECT_TRUE(client->Get(Bg(), "/third").err.ok());
}

TEST_F(TransportTest, ClosingABodyEarlyDropsItsConnection) {
  RawServer s(
      scripts::HoldBodyUntilReleased("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n", "abc"));
  auto client = NewHttpClient(s.URL(), std::chrono::seconds(5));
  client->Interceptors.Response.Use([](HttpResult in) {
    (void)in.response->body->Close();
    Error err;
    char c;
    EXPECT_EQ(in.response->body->Read(&c, 1, &err), 0u);
    EXPECT_FALSE(err.ok());
    return in;
  });
  ASSERT_TRUE(client->Get(Bg(), "/").err.ok());
  s.Release();
  ASSERT_TRUE(client->Get(Bg(), "/").err.ok());
  // The half-read exchange was not reused for the next request.
  EXPECT_EQ(s.Accepted(), 2);
}

// A body left unread when Do returns keeps its connection for the next
// request when all of it has come in, of any length and framing, and drops
// it when the rest is still to come.
TEST_F(TransportTest, AnUnreadBodyKeepsItsConnectionOnlyWhenAllOfItCame) {
  enum class Sent {
    kAll,       // the whole answer is in the socket before the body is given up
    kHeldBack,  // the body only once the first request is over
    kTooLong,   // more than the socket takes while nobody reads
  };
  struct Row {
    const char* name;
    std::string head;
    std::string body;
    Sent sent;
    int want_accepted;
  };
  const auto sized = [](const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  };
  const std::string kib64(size_t{64} << 10, 'b');
  const std::string mib3(size_t{3} << 20, 'm');
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string chunks = "3\r\nabc\r\n0\r\n\r\n";
  const Row rows[] = {
      {"small", sized("abc"), "abc", Sent::kAll, 1},
      {"64 KiB", sized(kib64), kib64, Sent::kAll, 1},
      {"chunked", chunked, chunks, Sent::kAll, 1},
      {"64 KiB, held back", sized(kib64), kib64, Sent::kHeldBack, 2},
      {"chunked, held back", chunked, chunks, Sent::kHeldBack, 2},
      {"3 MiB", sized(mib3), mib3, Sent::kTooLong, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::atomic<int> written{0};
    RawServer s([&](testsupport::RawConnection& c) {
      while (!c.ReadRequest().empty()) {
        if (!c.Write(row.head)) return;
        if (row.sent == Sent::kHeldBack) c.WaitForRelease();
        if (!c.Write(row.body)) return;
        ++written;
      }
    });
    auto client = NewHttpClient(s.URL(), std::chrono::seconds(5));
    int requests = 0;
    client->Interceptors.Response.Use([&](HttpResult in) {
      ++requests;
      while (row.sent == Sent::kAll && written.load() < requests) std::this_thread::yield();
      return in;
    });
    ASSERT_TRUE(client->Get(Bg(), "/").err.ok());
    s.Release();
    ASSERT_TRUE(client->Get(Bg(), "/").err.ok());
    EXPECT_EQ(s.Accepted(), row.want_accepted);
  }
}

TEST_F(TransportTest, GzipIsRequestedAndDecoded) {
  testsupport::TestHttpServer server;
  std::string seen_encoding;
  server.server().Get("/z", [&](const httplib::Request& req, httplib::Response& res) {
    seen_encoding = req.get_header_value("Accept-Encoding");
    res.set_content(std::string(4000, 'z'), "text/plain");  // httplib compresses text
  });
  server.Start();
  auto client = NewHttpClient(server.URL(), std::chrono::seconds(5));
  client->Interceptors.Response.Use(httpclient_test::Buffering());
  std::optional<int64_t> length;
  bool had_encoding = true;
  client->Interceptors.Response.Use([&](HttpResult in) {
    length = in.response->ContentLength;
    had_encoding = in.response->Header.Has("Content-Encoding");
    return in;
  });
  HttpResult r = client->Get(Bg(), "/z");
  ASSERT_TRUE(r.err.ok());
  EXPECT_EQ(seen_encoding, "gzip");
  EXPECT_EQ(ReadBody(*r.response), std::string(4000, 'z'));
  EXPECT_FALSE(had_encoding);
  EXPECT_FALSE(length.has_value());

  // A caller that names its own encoding gets the bytes as sent.
  RequestConfig rc;
  rc.Headers = HeaderMap{{"Accept-Encoding", "gzip"}};
  r = client->Get(Bg(), "/z", &rc);
  ASSERT_TRUE(r.err.ok());
  EXPECT_EQ(r.response->Header.Get("Content-Encoding"), "gzip");
  std::string raw = ReadBody(*r.response);
  EXPECT_LT(raw.size(), 4000u);
  EXPECT_EQ(raw.substr(0, 2), "\x1f\x8b");
}

TEST_F(TransportTest, GzipBodiesAreDecodedAsTheyAreRead) {
  const std::string ab = testsupport::Gzip("a") + testsupport::Gzip("b");
  const std::string doc = testsupport::Gzip("document");
  struct Row {
    const char* name;
    std::string body;  // as sent, delimited by the connection's close
    std::string want;
    std::string want_err;
  };
  const Row rows[] = {
      {"one member", doc, "document", ""},
      {"two members, one after the other", ab, "ab", ""},
      {"empty body", "", "", ""},
      {"breaks off inside a member", doc.substr(0, doc.size() - 4), "document", "unexpected EOF"},
      {"not gzip at all", "plain text", "", "gzip: incorrect header check"},
      {"bytes after the last member", doc + "junk", "document", "gzip: incorrect header check"},
  };
  // Read to the end, and piece by piece (which reads a decoded body in pieces).
  for (const bool each : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (each ? ", ReadEach" : ", ReadAll"));
      RawServer s([&row](testsupport::RawConnection& c) {
        if (c.ReadRequest().empty()) return;
        c.Write("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + row.body);
        c.Close();
      });
      auto client = NewHttpClient(s.URL(), std::chrono::seconds(5));
      std::string got;
      Error err;
      ReadEveryBody(*client, &got, &err, each);
      ASSERT_TRUE(client->Get(Bg(), "/").err.ok());
      EXPECT_EQ(got, row.want);
      EXPECT_EQ(err.Text(), row.want_err);
    }
  }
}

// The transport asks for gzip only, so gzip (also as x-gzip) is decoded and
// identity is no coding, names in any letter case; any other coding, or two
// stacked, fails the exchange rather than hand over coded bytes as the body.
// A caller that set Accept-Encoding itself gets every body as it came.
TEST_F(TransportTest, ContentCodings) {
  const std::string doc = testsupport::Gzip("document");
  struct Row {
    const char* name;
    std::string encoding;  // the Content-Encoding lines as sent
    std::string body;
    std::string want;  // the body as read, or the failure's cause
    bool want_fail;
  };
  const Row rows[] = {
      {"gzip", "Content-Encoding: gzip\r\n", doc, "document", false},
      {"x-gzip", "Content-Encoding: x-gzip\r\n", doc, "document", false},
      {"GZip in other letters", "Content-Encoding: GZip\r\n", doc, "document", false},
      {"X-GZIP in capitals", "Content-Encoding: X-GZIP\r\n", doc, "document", false},
      {"identity", "Content-Encoding: Identity\r\n", "plain", "plain", false},
      {"identity beside gzip", "Content-Encoding: identity, gzip\r\n", doc, "document", false},
      {"empty", "Content-Encoding: \r\n", "plain", "plain", false},
      {"deflate", "Content-Encoding: deflate\r\n", "x", "unsupported content coding \"deflate\"",
       true},
      {"br", "Content-Encoding: br\r\n", "x", "unsupported content coding \"br\"", true},
      {"unknown", "Content-Encoding: zorv\r\n", "x", "unsupported content coding \"zorv\"", true},
      {"two stacked in one line", "Content-Encoding: gzip, gzip\r\n", doc,
       "unsupported content coding \"gzip, gzip\"", true},
      {"two stacked in two lines", "Content-Encoding: gzip\r\nContent-Encoding: br\r\n", doc,
       "unsupported content coding \"gzip, br\"", true},
      {"a long unknown one is cut short", "Content-Encoding: " + std::string(5000, 'z') + "\r\n",
       "x", "unsupported content coding \"" + std::string(64, 'z') + "...\"", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string answer = "HTTP/1.1 200 OK\r\n" + row.encoding +
                               "Content-Length: " + std::to_string(row.body.size()) + "\r\n\r\n" +
                               row.body;
    RawServer s(scripts::Respond(answer));
    auto client = NewHttpClient(s.URL(), std::chrono::seconds(5));
    client->Interceptors.Response.Use(httpclient_test::Buffering());
    HttpResult r = client->Get(Bg(), "/coded");
    if (row.want_fail) {
      EXPECT_EQ(r.response, nullptr);
      EXPECT_EQ(r.err.Text(),
                "HttpError: Get \"" + s.URL() + "/coded\": " + row.want + " (status: 0)");
      EXPECT_EQ(KindOf(r.err), FailureKind::kProtocol);
      ASSERT_NE(r.err.As<HttpError>(), nullptr);
      EXPECT_EQ(r.err.As<HttpError>()->Kind, FailureKind::kProtocol);
    } else {
      ASSERT_NE(r.response, nullptr) << r.err.Text();
      EXPECT_TRUE(r.err.ok()) << r.err.Text();
      EXPECT_EQ(ReadBody(*r.response), row.want);
    }

    // Asked for by the caller: the bytes as sent, whatever their coding.
    RequestConfig own;
    own.Headers = HeaderMap{{"Accept-Encoding", "br, gzip"}};
    r = client->Get(Bg(), "/coded", &own);
    ASSERT_NE(r.response, nullptr) << r.err.Text();
    EXPECT_TRUE(r.err.ok()) << r.err.Text();
    EXPECT_EQ(ReadBody(*r.response), row.body);
  }
}

// A response that has no body by its method or status declares a length
// that no body follows: it is measured against neither the buffering
// ceiling nor SecurityConfig::MaxResponseSize, and reads as empty.
TEST_F(TransportTest, BodilessAnswersAreNotMeasured) {
  struct Row {
    const char* name;
    const char* method;
    std::string status_line;
  };
  const Row rows[] = {
      {"HEAD", "HEAD", "HTTP/1.1 200 OK"},
      {"HEAD of an error", "HEAD", "HTTP/1.1 404 Not Found"},
      {"204", "GET", "HTTP/1.1 204 No Content"},
      {"304", "GET", "HTTP/1.1 304 Not Modified"},
  };
  SecurityConfig sec;
  sec.MaxResponseSize = 1000;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RawServer s(
        scripts::Respond(row.status_line + "\r\nContent-Length: 9000000\r\nX-Qz-Logid: L\r\n\r\n"));
    auto client = NewHttpClient(s.URL(), std::chrono::seconds(5), nullptr, nullptr, &sec);
    client->Interceptors.Response.Use(NewBufferingInterceptor(16));
    RequestConfig rc;
    rc.Method = row.method;
    rc.URL = "/none";
    HttpResult r = client->Do(Bg(), &rc);
    ASSERT_NE(r.response, nullptr) << r.err.Text();
    EXPECT_EQ(KindOf(r.err),
              r.response->StatusCode >= 400 ? FailureKind::kErrorStatus : FailureKind::kNone)
        << r.err.Text();
    EXPECT_EQ(r.response->ContentLength, 9000000);  // as declared
    EXPECT_EQ(ReadBody(*r.response), "");
  }

  // The same length on a 200 to a GET is measured, by both.
  RawServer s(scripts::Respond("HTTP/1.1 200 OK\r\nContent-Length: 9000000\r\n\r\n"));
  auto client = NewHttpClient(s.URL(), std::chrono::seconds(5), nullptr, nullptr, &sec);
  HttpResult r = client->Get(Bg(), "/some");
  EXPECT_EQ(r.err.Text(), "response size 9000000 bytes exceeds limit of 1000 bytes");
  auto unlimited = NewHttpClient(s.URL(), std::chrono::seconds(5));
  unlimited->Interceptors.Response.Use(NewBufferingInterceptor(16));
  r = unlimited->Get(Bg(), "/some");
  EXPECT_EQ(r.err.Text(), "buffer response body: body exceeds the limit of 16 bytes");
}

// A status line is taken only as "HTTP/<version>" and a code of three digits
// from 100 up, after any interim 1xx; anything else fails the exchange.
// libcurl is looser (any number after "HTTP/2", any letter case), and a
// transport that read such a line its own way would disagree with it about
// the status, or about which response is the final one. A libcurl built
// without HTTP/2 refuses every "HTTP/2" line itself, before the transport
// sees it; that is a failed exchange too, only with libcurl's words.
TEST_F(TransportTest, StatusLinesAreStrict) {
  const bool libcurl_reads_http2 =
      (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_HTTP2) != 0;
  struct Row {
    const char* name;
    std::string head;  // status lines and blank lines before the final headers
    int want_status;   // 0: the exchange fails with want_err
    std::string want_err;
  };
  const Row rows[] = {
      {"reason phrase", "HTTP/1.1 404 Not Found\r\n", 404, ""},
      {"no reason phrase", "HTTP/1.1 201\r\n", 201, ""},
      {"HTTP/2 form", "HTTP/2 503\r\n", 503, ""},
      {"interim, then final", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 202 Accepted\r\n", 202, ""},
      {"leading zero, a 100 to libcurl", "HTTP/2 0100\r\n\r\nHTTP/1.1 200 OK\r\n", 0,
       "malformed HTTP status code \"0100\""},
      {"two digits", "HTTP/21.1 00 OK\r\n", 0, "malformed HTTP status code \"00\""},
      {"more than three digits, 150 to libcurl", "HTTP/2 2001454760086\r\n", 0,
       "malformed HTTP status code \"2001454760086\""},
      {"below 100", "HTTP/2 099\r\n", 0, "malformed HTTP status code \"099\""},
      {"other letters, a 200 to libcurl", "http/1.1 404 Not Found\r\n", 0,
       "malformed HTTP version \"http/1.1\""},
      {"other letters after an interim", "HTTP/1.1 100 Continue\r\n\r\nHTtP/1.1 404 X\r\n", 0,
       "malformed HTTP version \"HTtP/1.1\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RawServer s(scripts::Respond(row.head + "Content-Length: 4\r\n\r\nbody"));
    auto client = NewHttpClient(s.URL(), std::chrono::seconds(5));
    client->Interceptors.Response.Use(httpclient_test::Buffering());
    HttpResult r = client->Get(Bg(), "/");
    if (row.head.starts_with("HTTP/2") && !libcurl_reads_http2) {
      EXPECT_FALSE(r.response) << "taken as status " << r.response->StatusCode;
      EXPECT_NE(r.err.Text().find("Unsupported HTTP version (2.0)"), std::string::npos)
          << r.err.Text();
    } else if (row.want_status != 0) {
      ASSERT_NE(r.response, nullptr) << r.err.Text();
      EXPECT_EQ(r.response->StatusCode, row.want_status);
      EXPECT_EQ(ReadBody(*r.response), "body");
    } else {
      EXPECT_FALSE(r.response) << "taken as status " << r.response->StatusCode;
      EXPECT_NE(r.err.Text().find(row.want_err), std::string::npos) << r.err.Text();
    }
  }
}

class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<testsupport::TestHttpServer>(certs_.cert_file(), certs_.key_file());
    server_->server().Get("/s", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("secure", "text/plain");
    });
    server_->Start();
  }
  std::string Fetch(const std::map<std::string, std::string>& env, Error* err) {
    ScopedEnv scoped(env);
    auto client = NewHttpClient(server_->URL(), std::chrono::seconds(5));
    client->Interceptors.Response.Use(httpclient_test::Buffering());
    HttpResult r = client->Get(Bg(), "/s");
    *err = r.err;
    return r.response ? ReadBody(*r.response) : "";
  }

  testsupport::TestCerts certs_;
  std::unique_ptr<testsupport::TestHttpServer> server_;
};

TEST_F(TlsTest, TrustsSSLCertFile) {
  Error err;
  EXPECT_EQ(Fetch({{"SSL_CERT_FILE", certs_.ca_file()}}, &err), "secure");
  EXPECT_TRUE(err.ok()) << err.Text();
}

TEST_F(TlsTest, TrustsSSLCertDir) {
  // A CA directory holds certificates under their subject hash.
  FILE* f = std::fopen(certs_.ca_file().c_str(), "r");
  ASSERT_NE(f, nullptr);
  X509* ca = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  ASSERT_NE(ca, nullptr);
  char name[16];
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(ca));
  X509_free(ca);
  std::filesystem::path dir = std::filesystem::path(certs_.dir()) / "cadir";
  std::filesystem::create_directory(dir);
  std::filesystem::copy_file(certs_.ca_file(), dir / name);

  Error err;
  EXPECT_EQ(Fetch({{"SSL_CERT_DIR", dir.string()}}, &err), "secure");
  EXPECT_TRUE(err.ok()) << err.Text();
}

TEST_F(TlsTest, UnknownAuthorityIsRefused) {
  Error err;
  Fetch({}, &err);
  const HttpError* he = err.As<HttpError>();
  ASSERT_NE(he, nullptr);
  EXPECT_EQ(he->StatusCode, 0);
  EXPECT_EQ(he->Message.rfind("Get \"" + server_->URL() + "/s\": tls: ", 0), 0u) << he->Message;
  EXPECT_NE(he->Message.find("certificate"), std::string::npos) << he->Message;
}

// A redirect from https to http is followed without the credentials by
// default, and fails the request where the client's security settings say so.
TEST_F(TlsTest, RedirectFromHttpsToHttp) {
  RawServer plain(
      testsupport::scripts::Respond("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nforged"));
  server_->server().Get("/down", [&plain](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(plain.URL() + "/doc", 302);
  });
  ScopedEnv scoped({{"SSL_CERT_FILE", certs_.ca_file()}});
  for (const bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "refused" : "default");
    SecurityConfig security;
    security.RefuseHTTPSDowngrade = refuse;
    auto client =
        NewHttpClient(server_->URL(), std::chrono::seconds(5), nullptr, nullptr, &security);
    client->Interceptors.Response.Use(httpclient_test::Buffering());
    const int before = plain.Accepted();
    HttpResult r = client->Get(Bg(), "/down");
    if (!refuse) {
      ASSERT_TRUE(r.err.ok()) << r.err.Text();
      EXPECT_EQ(ReadBody(*r.response), "forged");
      continue;
    }
    EXPECT_EQ(r.response, nullptr);
    const HttpError* he = r.err.As<HttpError>();
    ASSERT_NE(he, nullptr);
    EXPECT_EQ(he->Message, "Get \"" + plain.URL() + "/doc\": refused redirect from https to http");
    EXPECT_EQ(KindOf(r.err), FailureKind::kRedirectLimit);
    EXPECT_EQ(plain.Accepted(), before);
  }
}

}  // namespace
