// Redirects checked where they land, and the proxy environment variables.
#include <gtest/gtest.h>

#include "core/ascii.h"
#include "httpclient/env.h"
#include "support/http_server.h"
#include "support/raw_server.h"
#include "test_util.h"

namespace {

using namespace httpclient;
using httpclient_test::Bg;
using httpclient_test::ReadBody;

class RedirectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    httplib::Server& s = server_.server();
    auto redirect = [](const httplib::Request& req, httplib::Response& res) {
      res.set_redirect("/echo", std::stoi(req.matches[1]));
    };
    s.Get("/redirect/(\\d+)", redirect);
    s.Post("/redirect/(\\d+)", redirect);
    s.Put("/redirect/(\\d+)", redirect);
    auto echo = [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.method + "|" + req.body + "|" + req.get_header_value("Authorization"),
                      "text/plain");
    };
    s.Get("/echo", echo);
    s.Post("/echo", echo);
    s.Put("/echo", echo);
    s.Get("/chain/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
      int n = std::stoi(req.matches[1]);
      if (n == 0) {
        res.set_content("end", "text/plain");
      } else {
        res.set_redirect("/chain/" + std::to_string(n - 1), 302);
      }
    });
    s.Get("/to-localhost", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(server_.LocalhostURL() + "/echo", 302);
    });
    s.Get("/to-same",
          [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo", 302); });
    server_.Start();
    client_ = NewHttpClient(server_.URL(), std::chrono::seconds(5));
    client_->Interceptors.Response.Use(httpclient_test::Buffering());
  }

  ScopedEnv env_{{}};
  testsupport::TestHttpServer server_;
  std::unique_ptr<HttpClient> client_;
};

TEST_F(RedirectTest, MethodAndBodyAtTheTarget) {
  struct Case {
    int code;
    std::string want;
  };
  json::Value body(json::Value::Object{{"k", "v"}});
  for (const Case& c : {Case{301, "GET||"}, Case{302, "GET||"}, Case{303, "GET||"},
                        Case{307, "POST|{\"k\":\"v\"}|"}, Case{308, "POST|{\"k\":\"v\"}|"}}) {
    HttpResult r = client_->Post(Bg(), "/redirect/" + std::to_string(c.code), &body);
    ASSERT_TRUE(r.err.ok()) << c.code << ": " << r.err.Text();
    EXPECT_EQ(ReadBody(*r.response), c.want) << c.code;
    EXPECT_EQ(r.response->Request.URL, server_.URL() + "/echo") << c.code;
    EXPECT_EQ(r.response->Request.Path, "/echo");
    EXPECT_EQ(r.response->Request.Method, c.want.substr(0, c.want.find('|')));
  }
}

TEST_F(RedirectTest, OtherMethodsBecomeGetAfter301To303) {
  struct Case {
    int code;
    std::string want;
  };
  json::Value body("p");
  for (const Case& c : {Case{301, "GET||"}, Case{302, "GET||"}, Case{303, "GET||"},
                        Case{307, "PUT|\"p\"|"}, Case{308, "PUT|\"p\"|"}}) {
    HttpResult r = client_->Put(Bg(), "/redirect/" + std::to_string(c.code), &body);
    ASSERT_TRUE(r.err.ok()) << c.code << ": " << r.err.Text();
    EXPECT_EQ(ReadBody(*r.response), c.want) << c.code;
  }
}

// Ten requests in all: nine redirects followed, the tenth refused unsent.
TEST_F(RedirectTest, TenRequestsInAll) {
  HttpResult nine = client_->Get(Bg(), "/chain/9");
  ASSERT_TRUE(nine.err.ok()) << nine.err.Text();
  EXPECT_EQ(ReadBody(*nine.response), "end");

  HttpResult ten = client_->Get(Bg(), "/chain/10");
  EXPECT_EQ(ten.response, nullptr);
  const HttpError* he = ten.err.As<HttpError>();
  ASSERT_NE(he, nullptr);
  // The address shown is the refused Location, as the server wrote it.
  EXPECT_EQ(he->Message, "Get \"/chain/0\": stopped after 10 redirects");
  EXPECT_EQ(KindOf(ten.err), FailureKind::kRedirectLimit);
}

TEST_F(RedirectTest, AuthorizationStaysWithItsHost) {
  RequestConfig rc;
  rc.Headers = HeaderMap{{"Authorization", "Bearer secret"}};
  HttpResult same = client_->Get(Bg(), "/to-same", &rc);
  ASSERT_TRUE(same.err.ok()) << same.err.Text();
  EXPECT_EQ(ReadBody(*same.response), "GET||Bearer secret");

  // 127.0.0.1 and localhost are the same server but different hosts.
  HttpResult other = client_->Get(Bg(), "/to-localhost", &rc);
  ASSERT_TRUE(other.err.ok()) << other.err.Text();
  EXPECT_EQ(ReadBody(*other.response), "GET||");
  EXPECT_EQ(other.response->Request.URL, server_.LocalhostURL() + "/echo");
}

TEST_F(RedirectTest, RedirectToAnotherProtocolIsRefused) {
  testsupport::RawServer s(testsupport::scripts::Respond(
      "HTTP/1.1 302 Found\r\nLocation: ftp://127.0.0.1/x\r\nContent-Length: 0\r\n\r\n"));
  HttpResult r = client_->Get(Bg(), s.URL() + "/ftp");
  EXPECT_EQ(r.response, nullptr);
  ASSERT_NE(r.err.As<HttpError>(), nullptr);
  EXPECT_EQ(r.err.As<HttpError>()->StatusCode, 0);
  EXPECT_EQ(r.err.As<HttpError>()->Message,
            "Get \"ftp://127.0.0.1/x\": unsupported protocol scheme \"ftp\"");
}

// A proxy that knows one host name nobody else can resolve.
constexpr char kHiddenHost[] = "only-the-proxy-knows.invalid";

testsupport::RawServer::Handler HiddenHostProxy() {
  return [](testsupport::RawConnection& c) {
    for (;;) {
      std::string req = c.ReadRequest();
      if (req.empty()) return;
      const std::string want = std::string("GET http://") + kHiddenHost + "/thing HTTP/1.1\r\n";
      const std::string body = req.rfind(want, 0) == 0 ? "via proxy" : "unexpected: " + req;
      c.Write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
              body);
    }
  };
}

std::string FetchHidden(const std::map<std::string, std::string>& env, Error* err) {
  ScopedEnv scoped(env);
  auto client = NewHttpClient("", std::chrono::seconds(5));
  client->Interceptors.Response.Use(httpclient_test::Buffering());
  HttpResult r = client->Get(Bg(), std::string("http://") + kHiddenHost + "/thing");
  *err = r.err;
  return r.response ? ReadBody(*r.response) : "";
}

TEST(Proxy, BothSpellingsOfTheVariable) {
  for (const char* name : {"http_proxy", "HTTP_PROXY"}) {
    testsupport::RawServer proxy(HiddenHostProxy());
    Error err;
    EXPECT_EQ(FetchHidden({{name, proxy.URL()}}, &err), "via proxy") << name;
    EXPECT_TRUE(err.ok()) << name << ": " << err.Text();
    EXPECT_EQ(proxy.Accepted(), 1) << name;
  }
}

TEST(Proxy, UpperCaseSpellingWins) {
  testsupport::RawServer upper(HiddenHostProxy());
  testsupport::RawServer lower(HiddenHostProxy());
  Error err;
  EXPECT_EQ(FetchHidden({{"HTTP_PROXY", upper.URL()}, {"http_proxy", lower.URL()}}, &err),
            "via proxy");
  EXPECT_EQ(upper.Accepted(), 1);
  EXPECT_EQ(lower.Accepted(), 0);
}

TEST(Proxy, NoProxyBypassesIt) {
  for (const char* name : {"NO_PROXY", "no_proxy"}) {
    testsupport::RawServer proxy(HiddenHostProxy());
    ScopedEnv scoped({{"HTTP_PROXY", proxy.URL()}, {name, kHiddenHost}});
    auto client = NewHttpClient("", std::chrono::seconds(5));
    RequestConfig rc;
    rc.Timeout = std::chrono::seconds(3);  // the name resolves nowhere
    HttpResult r = client->Get(Bg(), std::string("http://") + kHiddenHost + "/thing", &rc);
    EXPECT_EQ(r.response, nullptr) << name;
    EXPECT_NE(r.err.As<HttpError>(), nullptr) << name;
    EXPECT_EQ(proxy.Accepted(), 0) << name;
  }
}

TEST(Proxy, LoopbackIsNeverProxied) {
  testsupport::RawServer proxy(HiddenHostProxy());
  testsupport::TestHttpServer direct;
  direct.server().Get("/d", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("direct", "text/plain");
  });
  direct.Start();
  ScopedEnv scoped({{"HTTP_PROXY", proxy.URL()}, {"NO_PROXY", "example.com"}});
  auto client = NewHttpClient("", std::chrono::seconds(5));
  client->Interceptors.Response.Use(httpclient_test::Buffering());
  for (const std::string& base : {direct.URL(), direct.LocalhostURL()}) {
    HttpResult r = client->Get(Bg(), base + "/d");
    ASSERT_TRUE(r.err.ok()) << r.err.Text();
    EXPECT_EQ(ReadBody(*r.response), "direct");
  }
  EXPECT_EQ(proxy.Accepted(), 0);
}

}  // namespace

TEST(Proxy, LoopbackInEverySpellingGoesDirect) {
  int closed_port;
  {
    testsupport::RawServer gone(testsupport::scripts::DropConnection());
    closed_port = gone.port();
  }
  const std::string port = ":" + std::to_string(closed_port);
  testsupport::RawServer proxy(HiddenHostProxy());
  ScopedEnv scoped({{"HTTP_PROXY", proxy.URL()}, {"HTTPS_PROXY", proxy.URL()}});
  auto client = NewHttpClient("", std::chrono::seconds(5));
  for (const std::string host :
       {"localhost", "LOCALHOST", "localhost.", "LocalHost.", "127.0.0.1", "127.1.2.3", "127.1",
        "0x7f000001", "[::1]", "[0:0:0:0:0:0:0:1]", "[::ffff:127.0.0.1]", "[::FFFF:7F00:2]"}) {
    for (const std::string scheme : {"http://", "https://"}) {
      SCOPED_TRACE(scheme + host);
      HttpResult r = client->Get(Bg(), scheme + host + port + "/x");
      // Nothing listens there: the request failed on its own, not at the proxy.
      EXPECT_EQ(r.response, nullptr);
      EXPECT_EQ(proxy.Accepted(), 0);
    }
  }
  // Any other host does go through it.
  client->Interceptors.Response.Use(httpclient_test::Buffering());
  HttpResult r = client->Get(Bg(), std::string("http://") + kHiddenHost + "/thing");
  ASSERT_TRUE(r.err.ok()) << r.err.Text();
  EXPECT_EQ(ReadBody(*r.response), "via proxy");
}

TEST(Proxy, AStarInTheNoProxyListMeansNoProxyForAnyHost) {
  for (const std::string name : {"NO_PROXY", "no_proxy"}) {
    for (const std::string list : {"*", " * ", "example.com,*", "*,127.0.0.1"}) {
      SCOPED_TRACE(name + "=" + list);
      testsupport::RawServer proxy(HiddenHostProxy());
      ScopedEnv scoped({{"HTTP_PROXY", proxy.URL()}, {name, list}});
      auto client = NewHttpClient("", std::chrono::seconds(5));
      RequestConfig rc;
      rc.Timeout = std::chrono::seconds(3);  // the name resolves nowhere
      HttpResult r = client->Get(Bg(), std::string("http://") + kHiddenHost + "/thing", &rc);
      EXPECT_EQ(r.response, nullptr);
      EXPECT_EQ(proxy.Accepted(), 0);
    }
  }
}

TEST(Proxy, NoProxyEntriesWithWildcardsAndPorts) {
  struct Row {
    std::string list;
    bool proxied;
  };
  const Row rows[] = {
      {"*.invalid", false},
      {".invalid", false},
      {std::string(kHiddenHost) + ":80", false},
      {std::string(kHiddenHost) + ":8080", true},
      {std::string("*.") + kHiddenHost, true},
      {std::string(".") + kHiddenHost, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("NO_PROXY=" + row.list);
    testsupport::RawServer proxy(HiddenHostProxy());
    Error err;
    const std::string body =
        FetchHidden({{"HTTP_PROXY", proxy.URL()}, {"NO_PROXY", row.list}}, &err);
    EXPECT_EQ(proxy.Accepted(), row.proxied ? 1 : 0);
    EXPECT_EQ(body, row.proxied ? "via proxy" : "");
  }
}

// A proxy setting that libcurl cannot use fails the request with the
// variable's name; one that refuses is named by its address. A password in
// either is never shown.
TEST(Proxy, FailuresNameTheProxyWithoutItsPassword) {
  int closed_port;
  {
    testsupport::RawServer gone(testsupport::scripts::DropConnection());
    closed_port = gone.port();
  }
  const std::string refused = "127.0.0.1:" + std::to_string(closed_port);
  struct Row {
    std::string variable, value, cause;
  };
  const Row rows[] = {
      {"HTTP_PROXY", "http://u:pw#secret@127.0.0.1:3128", "invalid proxy URL in HTTP_PROXY"},
      {"http_proxy", "ftp://127.0.0.1:21", "invalid proxy URL in http_proxy"},
      {"HTTP_PROXY", "http://u:pwsecret@" + refused,
       "proxyconnect tcp: dial tcp " + refused + ": connect: connection refused"},
      {"HTTP_PROXY", "socks5://" + refused,
       "proxyconnect tcp: dial tcp " + refused + ": connect: connection refused"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.variable + "=" + row.value);
    Error err;
    FetchHidden({{row.variable, row.value}}, &err);
    const auto* http = err.As<HttpError>();
    ASSERT_NE(http, nullptr) << err.Text();
    EXPECT_EQ(http->Message, std::string("Get \"http://") + kHiddenHost + "/thing\": " + row.cause);
    EXPECT_EQ(err.Text().find("secret"), std::string::npos);
  }
}

// Headers that carry credentials, in the letter case a caller might use.
const HeaderMap kCredentialHeaders = {{"Authorization", "Bearer tok"},
                                      {"proxy-authorization", "Basic cHJveHk="},
                                      {"x-api-key", "ak"},
                                      {"Cookie", "c=1"},
                                      {"X-Keep", "kept"}};

bool HasCredentials(const std::string& raw_request) {
  for (const std::string& line : httpclient_test::HeaderLines(raw_request)) {
    const std::string name = line.substr(0, line.find(':'));
    for (const auto& [credential, value] : kCredentialHeaders) {
      if (credential != "X-Keep" && EqualFold(name, credential)) return true;
    }
  }
  return false;
}

// Records every request; "/go?to=X" answers with a redirect to X, anything
// else with 200.
testsupport::RawServer::Handler Redirector(std::shared_ptr<httpclient_test::Captured> seen) {
  return [seen](testsupport::RawConnection& c) {
    for (std::string req; !(req = c.ReadRequest()).empty();) {
      {
        std::lock_guard lock(seen->mu);
        seen->requests.push_back(req);
      }
      const size_t sp = req.find(' ');
      const std::string target = req.substr(sp + 1, req.find(' ', sp + 1) - sp - 1);
      if (target.rfind("/go?to=", 0) == 0) {
        c.Write("HTTP/1.1 302 Found\r\nLocation: " + target.substr(7) +
                "\r\nContent-Length: 0\r\n\r\n");
      } else {
        c.Write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
      }
    }
  };
}

TEST(Redirect, CredentialHeadersStayWithTheirHostAndPort) {
  auto seen = std::make_shared<httpclient_test::Captured>();
  testsupport::RawServer origin(Redirector(seen));
  testsupport::RawServer other_port(Redirector(seen));
  // Another listener on the origin's port: ::1 written with a zone id that
  // reads like a name under 127.0.0.1.
  testsupport::RawServer ipv6(Redirector(seen), testsupport::RawServer::Loopback::kIPv6,
                              origin.port());
  const std::string port = std::to_string(origin.port());
  struct Row {
    const char* name;
    std::string location;  // relative to the origin, or absolute
    bool keeps;
  };
  const Row rows[] = {
      {"same host and port", "/end", true},
      {"same host, another port", other_port.URL() + "/end", false},
      {"another host, same port", "http://localhost:" + port + "/end", false},
      {"the same address and port, written short", "http://127.1:" + port + "/end", true},
      {"the same port, written with a leading zero", "http://127.0.0.1:0" + port + "/end", true},
      {"::1 with a zone id", "http://[::1%25.127.0.0.1]:" + port + "/end", false},
      // Lost once, lost for good: back at the origin after another port.
      {"back after another port", other_port.URL() + "/go?to=" + origin.URL() + "/end", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto client = NewHttpClient(origin.URL(), std::chrono::seconds(5));
    client->Interceptors.Response.Use(httpclient_test::Buffering());
    RequestConfig rc;
    rc.Headers = kCredentialHeaders;
    HttpResult r = client->Get(Bg(), "/go?to=" + row.location, &rc);
    ASSERT_TRUE(r.err.ok()) << r.err.Text();
    const std::string last = seen->Last();
    EXPECT_EQ(last.rfind("GET /end ", 0), 0u) << last;
    EXPECT_EQ(HasCredentials(last), row.keeps) << last;
    EXPECT_NE(last.find("\r\nX-Keep: kept\r\n"), std::string::npos) << last;
  }
}
