// The TLS the tool accepts, whatever the system's OpenSSL configuration or
// the environment says: TLS 1.2 at least, no RSA key under 2048 bits, a
// certificate that names its host in subjectAltName, and no file of session
// secrets.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "e2e/fixture.h"
#include "support/test_certs.h"

namespace e2e {
namespace {

const std::string kResult = "{\n  \"host\": \"\",\n  \"api_key\": \"k\"\n}\n";

// An OpenSSL configuration file whose system-wide TLS settings are `settings`.
std::string OpenSSLConfig(const std::string& settings) {
  return "openssl_conf = openssl_init\n"
         "[openssl_init]\n"
         "ssl_conf = ssl_sect\n"
         "[ssl_sect]\n"
         "system_default = system_default_sect\n"
         "[system_default_sect]\n" +
         settings;
}

std::string WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
  return path;
}

// TLS settings for a server that offers what the tool must refuse:
// OpenSSL's security level 0 (so that TLS 1.0 and weak keys are on offer at
// all), TLS up to `max_version` (0: the newest), and the certificate and key
// of `leaf`.
std::function<bool(SSL_CTX&)> WeakTls(const testsupport::TestCerts& leaf, int max_version) {
  return [&leaf, max_version](SSL_CTX& ctx) {
    SSL_CTX_set_security_level(&ctx, 0);
    return SSL_CTX_set_min_proto_version(&ctx, TLS1_VERSION) == 1 &&
           SSL_CTX_set_max_proto_version(&ctx, max_version) == 1 &&
           SSL_CTX_use_certificate_chain_file(&ctx, leaf.cert_file().c_str()) == 1 &&
           SSL_CTX_use_PrivateKey_file(&ctx, leaf.key_file().c_str(), SSL_FILETYPE_PEM) == 1;
  };
}

TEST(Tls, TheFloorHoldsWhateverTheConfigurationSays) {
  testsupport::TestCerts certs;
  testsupport::TestCerts rsa1024(testsupport::LeafOptions{.rsa_bits = 1024});
  testsupport::TestCerts rsa2048(testsupport::LeafOptions{.rsa_bits = 2048});
  // One that opens everything up (TLS 1.0, no key strength rule at all), and
  // one that asks for more than the tool's floor.
  const std::string weak =
      WriteFile(certs.dir() + "/weak.cnf", OpenSSLConfig("MinProtocol = TLSv1\n"
                                                         "CipherString = DEFAULT@SECLEVEL=0\n"));
  const std::string tls13 =
      WriteFile(certs.dir() + "/tls13.cnf", OpenSSLConfig("MinProtocol = TLSv1.3\n"));
  struct Case {
    const char* name;
    const testsupport::TestCerts* certs;  // the server's certificate, and the CA trusted
    std::string openssl_conf;
    int server_max;  // the newest TLS version it speaks; 0: any
    bool accepted;
  };
  const Case cases[] = {
      {"TLS 1.0 only", &certs, weak, TLS1_VERSION, false},
      {"TLS 1.1 only", &certs, weak, TLS1_1_VERSION, false},
      {"TLS 1.2", &certs, weak, TLS1_2_VERSION, true},
      {"an RSA-1024 leaf", &rsa1024, weak, 0, false},
      {"an RSA-2048 leaf", &rsa2048, weak, 0, true},
      // Above the floor the configuration applies.
      {"TLS 1.2 where the configuration asks for 1.3", &certs, tls13, TLS1_2_VERSION, false},
      {"TLS 1.3 where the configuration asks for 1.3", &certs, tls13, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(WeakTls(*c.certs, c.server_max));
    server.Answer(200, R"({"apiKey":"k"})");
    auto r = RunGetCredentials(
        server.BaseURL(), {},
        {{"SSL_CERT_FILE", c.certs->ca_file()}, {"OPENSSL_CONF", c.openssl_conf}});
    if (c.accepted) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.out, kResult);
      continue;
    }
    EXPECT_EQ(r.exit_code, 4) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("请求 memory-service 失败: HttpError: Post"), std::string::npos) << r.err;
    EXPECT_TRUE(server.requests().empty());
  }
}

// Without subjectAltName a certificate names no host, whatever its subject's
// common name says.
TEST(Tls, ACertificateWithoutSubjectAltNameIsRefused) {
  for (const char* cn : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(cn);
    testsupport::TestCerts certs(
        testsupport::LeafOptions{.subject_alt_name = false, .common_name = cn});
    ScriptedServer server(certs.cert_file(), certs.key_file());
    server.Answer(200, R"({"apiKey":"k"})");
    const std::string base =
        "https://" + std::string(cn) + ":" + std::to_string(server.port()) + "/zanth_innerapi";
    auto r = RunGetCredentials(base, {}, {{"SSL_CERT_FILE", certs.ca_file()}});
    EXPECT_EQ(r.exit_code, 4) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(
        r.err.find("tls: failed to verify certificate: SSL certificate problem: hostname mismatch"),
        std::string::npos)
        << r.err;
    EXPECT_TRUE(server.requests().empty());
  }
}

// libcurl would write each connection's secrets to the file SSLKEYLOGFILE
// names, enough to decrypt a capture of the exchange.
TEST(Tls, NoKeyLogIsWritten) {
  testsupport::TestCerts certs;
  ScriptedServer server(certs.cert_file(), certs.key_file());
  server.Answer(200, R"({"apiKey":"k"})");
  const std::string keylog = certs.dir() + "/keys.log";
  auto r = RunGetCredentials(server.BaseURL(), {},
                             {{"SSL_CERT_FILE", certs.ca_file()}, {"SSLKEYLOGFILE", keylog}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, kResult);
  EXPECT_FALSE(std::filesystem::exists(keylog));
}

}  // namespace
}  // namespace e2e
