// Transport settings given in code: each one set replaces the environment's
// (proxies, the no-proxy list, trusted roots), unset ones still come from the
// environment, and the connections kept per host follow the setting.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

// Answers each request only once a whole burst of `burst` requests is inside
// the server at once, so every burst needs that many connections.
class BurstServer {
 public:
  explicit BurstServer(int burst)
      : burst_(burst), raw_([this](testsupport::RawConnection& c) {
          while (!c.ReadRequest().empty()) {
            std::unique_lock lock(mu_);
            const int target = (inside_ / burst_ + 1) * burst_;
            ++inside_;
            cv_.notify_all();
            const bool all =
                cv_.wait_for(lock, std::chrono::seconds(10), [&] { return inside_ >= target; });
            lock.unlock();
            if (!c.Write(all ? "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"
                             : "HTTP/1.1 504 X\r\nContent-Length: 0\r\n\r\n")) {
              return;
            }
          }
        }) {}

  std::string URL() const { return raw_.URL(); }
  int Accepted() const { return raw_.Accepted(); }

 private:
  const int burst_;
  std::mutex mu_;
  std::condition_variable cv_;
  int inside_ = 0;
  testsupport::RawServer raw_;
};

TEST(TransportConfig, IdleConnectionsKeptPerHost) {
  constexpr int kBurst = 4;
  ScopedEnv env({});
  struct Row {
    int setting;
    int want_accepted;  // over two bursts
  };
  // Kept connections serve the second burst; each one more needs a new one.
  for (const Row& row : {Row{0, kBurst}, Row{1, 2 * kBurst - 1}, Row{2, 2 * kBurst - 2}}) {
    SCOPED_TRACE("MaxIdleConnsPerHost " + std::to_string(row.setting));
    BurstServer server(kBurst);
    TransportConfig config;
    config.MaxIdleConnsPerHost = row.setting;
    auto client =
        NewHttpClient(server.URL(), std::chrono::seconds(20), nullptr, nullptr, nullptr, &config);
    for (int round = 0; round < 2; ++round) {
      std::vector<int> codes(kBurst);
      std::vector<std::thread> threads;
      for (int i = 0; i < kBurst; ++i) {
        threads.emplace_back([&, i] {
          HttpResult r = client->Get(Bg(), "/burst");
          codes[i] = r.response ? r.response->StatusCode : -1;
        });
      }
      for (std::thread& t : threads) t.join();
      EXPECT_EQ(codes, std::vector<int>(kBurst, 200));
    }
    EXPECT_EQ(server.Accepted(), row.want_accepted);
  }
}

TEST(TransportConfig, EachHostKeepsItsOwnConnection) {
  ScopedEnv env({});
  const auto answer = [](testsupport::RawConnection& c) {
    while (!c.ReadRequest().empty()) {
      if (!c.Write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")) return;
    }
  };
  testsupport::RawServer a(answer), b(answer);
  auto client = NewHttpClient("", std::chrono::seconds(5));
  for (int i = 0; i < 3; ++i) {
    for (const testsupport::RawServer* s : {&a, &b}) {
      HttpResult r = client->Get(Bg(), s->URL() + "/x");
      ASSERT_TRUE(r.err.ok()) << r.err.Text();
    }
  }
  EXPECT_EQ(a.Accepted(), 1);
  EXPECT_EQ(b.Accepted(), 1);
}

}  // namespace
