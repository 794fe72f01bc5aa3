// Transport settings given in code: each one set replaces the environment's
// (proxies, the no-proxy list, trusted roots), and unset ones still come from
// the environment.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "httpclient/client.h"
#include "httpclient/env.h"
#include "httpclient/http_error.h"
#include "support/http_server.h"
#include "support/raw_server.h"
#include "support/test_certs.h"
#include "test_util.h"

namespace {

using namespace httpclient;
using httpclient_test::Bg;
using httpclient_test::ReadBody;
using Env = std::map<std::string, std::string>;

// A host name that only the proxy below can reach.
constexpr char kHiddenURL[] = "http://only-the-proxy-knows.invalid/thing";
constexpr char kHiddenHost[] = "only-the-proxy-knows.invalid";

testsupport::RawServer::Handler Proxy() {
  return [](testsupport::RawConnection& c) {
    while (!c.ReadRequest().empty()) {
      if (!c.Write("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nvia proxy")) return;
    }
  };
}

TEST(TransportConfig, ProxySettingsInCodeReplaceTheEnvironments) {
  testsupport::RawServer proxy(Proxy());
  testsupport::RawServer env_proxy(Proxy());
  struct Row {
    const char* name;
    Env env;
    TransportConfig config;
    bool via_proxy;  // else direct, where the name resolves nowhere
    int env_proxy_used;
  };
  const auto config = [](std::optional<std::string> http, std::optional<std::string> no_proxy) {
    TransportConfig c;
    c.HTTPProxy = std::move(http);
    c.NoProxy = std::move(no_proxy);
    return c;
  };
  const Row rows[] = {
      {"a proxy in code only", {}, config(proxy.URL(), std::nullopt), true, 0},
      {"a proxy in code wins",
       {{"HTTP_PROXY", env_proxy.URL()}},
       config(proxy.URL(), std::nullopt),
       true,
       0},
      {"an empty proxy in code means none",
       {{"HTTP_PROXY", env_proxy.URL()}},
       config("", std::nullopt),
       false,
       0},
      {"a no-proxy list in code",
       {{"HTTP_PROXY", env_proxy.URL()}},
       config(std::nullopt, kHiddenHost),
       false,
       0},
      {"an empty no-proxy list in code",
       {{"NO_PROXY", kHiddenHost}},
       config(proxy.URL(), ""),
       true,
       0},
      {"unset settings come from the environment",
       {{"HTTP_PROXY", env_proxy.URL()}},
       TransportConfig(),
       false,
       1},
      {"an https proxy is not used for http",
       {},
       [&] {
         TransportConfig c;
         c.HTTPSProxy = proxy.URL();
         return c;
       }(),
       false,
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const int before = proxy.Accepted();
    const int env_before = env_proxy.Accepted();
    ScopedEnv scoped(row.env);
    auto client =
        NewHttpClient("", std::chrono::seconds(5), nullptr, nullptr, nullptr, &row.config);
    client->Interceptors.Response.Use(httpclient_test::Buffering());
    RequestConfig rc;
    rc.Timeout = std::chrono::seconds(3);  // the hidden name resolves nowhere
    HttpResult r = client->Get(Bg(), kHiddenURL, &rc);
    const bool through_ours = proxy.Accepted() > before;
    EXPECT_EQ(through_ours, row.via_proxy) << r.err.Text();
    if (row.via_proxy) {
      ASSERT_TRUE(r.err.ok()) << r.err.Text();
      EXPECT_EQ(ReadBody(*r.response), "via proxy");
    } else if (row.env_proxy_used == 0) {
      EXPECT_EQ(r.response, nullptr);
    }
    EXPECT_EQ(env_proxy.Accepted() - env_before, row.env_proxy_used);
  }
}

TEST(TransportConfig, AProxyInCodeThatDoesNotParseIsNamedWithoutItsPassword) {
  TransportConfig config;
  config.HTTPProxy = "http://user:pw#secret@127.0.0.1:3128";
  auto client = NewHttpClient("", std::chrono::seconds(5), nullptr, nullptr, nullptr, &config);
  HttpResult r = client->Get(Bg(), kHiddenURL);
  EXPECT_EQ(KindOf(r.err), FailureKind::kRequest);
  EXPECT_NE(r.err.Text().find("invalid proxy URL in TransportConfig.HTTPProxy"), std::string::npos)
      << r.err.Text();
  EXPECT_EQ(r.err.Text().find("secret"), std::string::npos) << r.err.Text();
}

TEST(TransportConfig, ACAFileInCodeReplacesTheEnvironments) {
  testsupport::TestCerts certs;
  testsupport::TestCerts other;  // a CA that did not sign the server's certificate
  testsupport::TestHttpServer server(certs.cert_file(), certs.key_file());
  server.server().Get("/s", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("secure", "text/plain");
  });
  server.Start();
  struct Row {
    const char* name;
    std::string env_file;
    std::string config_file;
    bool trusted;
  };
  const Row rows[] = {
      {"in code", "", certs.ca_file(), true},
      {"in code, over a wrong one in the environment", other.ca_file(), certs.ca_file(), true},
      {"a wrong one in code, over the right one in the environment", certs.ca_file(),
       other.ca_file(), false},
      {"none in code: the environment's", certs.ca_file(), "", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Env env;
    if (!row.env_file.empty()) env["SSL_CERT_FILE"] = row.env_file;
    ScopedEnv scoped(env);
    TransportConfig config;
    config.CAFile = row.config_file;
    auto client =
        NewHttpClient(server.URL(), std::chrono::seconds(5), nullptr, nullptr, nullptr, &config);
    client->Interceptors.Response.Use(httpclient_test::Buffering());
    HttpResult r = client->Get(Bg(), "/s");
    if (row.trusted) {
      ASSERT_TRUE(r.err.ok()) << r.err.Text();
      EXPECT_EQ(ReadBody(*r.response), "secure");
    } else {
      EXPECT_EQ(KindOf(r.err), FailureKind::kTLS) << r.err.Text();
    }
  }
}

}  // namespace
