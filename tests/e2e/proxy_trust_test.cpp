// An https:// proxy is verified against the same trust as the inner API
// (SSL_CERT_FILE here), and a proxy that fails it is the one the record
// names.
#include <gtest/gtest.h>

#include "e2e/fixture.h"
#include "support/connect_proxy.h"
#include "support/test_certs.h"
#include "support/tls_front.h"

namespace e2e {
namespace {

struct ProxiedServer {
  // The proxy shows `proxy_certs`' certificate, or the server's own (one CA
  // for both) when null.
  explicit ProxiedServer(const testsupport::TestCerts* proxy_certs = nullptr)
      : server(certs.cert_file(), certs.key_file()),
        authority(std::string(testsupport::kTestServerName) + ":" + std::to_string(server.port())),
        proxy({{authority, server.port()}}),
        front(proxy.port(), (proxy_certs ? *proxy_certs : certs).cert_file(),
              (proxy_certs ? *proxy_certs : certs).key_file()) {
    server.Answer(200, R"({"apiKey":"through-tls-proxy"})");
  }
  std::string BaseURL() const { return "https://" + authority + "/zanth_innerapi"; }

  testsupport::TestCerts certs;  // the inner API's
  ScriptedServer server;
  std::string authority;
  testsupport::ConnectProxy proxy;
  testsupport::TlsFront front;  // the proxy's TLS side
};

TEST(ProxyTrust, AnHttpsProxyIsVerifiedLikeTheOrigin) {
  // One CA signs the proxy's certificate and the server's: trusting it in
  // SSL_CERT_FILE trusts both.
  ProxiedServer p;
  auto r = RunGetCredentials(
      p.BaseURL(), {}, {{"HTTPS_PROXY", p.front.URL()}, {"SSL_CERT_FILE", p.certs.ca_file()}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"host\": \"\",\n  \"api_key\": \"through-tls-proxy\"\n}\n");
  EXPECT_EQ(p.front.Handshakes(), 1);
  ASSERT_EQ(p.proxy.Heads().size(), 1u);
  EXPECT_EQ(p.proxy.Heads()[0].rfind("CONNECT " + p.authority + " HTTP/1.1\r\n", 0), 0u);
}

TEST(ProxyTrust, AProxyThatFailsVerificationIsNamed) {
  // The proxy's certificate comes from a CA nobody trusts; the inner API's
  // is trusted.
  testsupport::TestCerts stranger;
  ProxiedServer p(&stranger);
  auto r = RunGetCredentials(
      p.BaseURL(), {}, {{"HTTPS_PROXY", p.front.URL()}, {"SSL_CERT_FILE", p.certs.ca_file()}});
  EXPECT_EQ(r.exit_code, 4) << r.err;
  EXPECT_EQ(r.out, "");
  const std::string named = "proxyconnect tcp 127.0.0.1:" + std::to_string(p.front.port()) +
                            ": tls: failed to verify certificate: ";
  EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("unable to get local issuer certificate"), std::string::npos) << r.err;
  EXPECT_TRUE(p.proxy.Heads().empty());
  EXPECT_TRUE(p.server.requests().empty());
}

}  // namespace
}  // namespace e2e
