// zorvanta-cli mem0-setup get-credentials end to end: the real binary against
// the real dev server on 127.0.0.1, over HTTP and HTTPS, through the server's
// checks, its store and its test-only faults. Whole outputs are compared
// wherever they are fixed; only the random trace id is matched by its form.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "e2e_devserver/fixture.h"

namespace e2e_devserver {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::DevServer;
using testsupport::ListDevServerProjects;

const std::string kAuthFailed =
    R"({"code":2,"message":"记忆服务鉴权失败，请联系管理员检查应用配置","user_facing":true,"retry":false})"
    "\n";
const std::string kUnavailable =
    R"({"code":4,"message":"记忆服务暂不可用，请稍后重试","user_facing":true,"retry":true,"max_retry":1})"
    "\n";
const std::string kMissingKey =
    R"({"code":4,"message":"服务返回成功但缺少 api_key","user_facing":false,"retry":true,"max_retry":1})"
    "\n";
const std::string kQuotaUsedUp =
    R"({"code":3,"message":"开发服务器的 mem0 项目名额已用完","user_facing":true,"retry":false})"
    "\n";

// The provisioning path of a fault plan's base URL.
std::string FaultPath(const std::string& plan) { return "/_fault/" + plan + kDemoPath; }

TEST_F(DevServerE2E, ProvisionsOnceAndReturnsTheSameKeyAfterARestart) {
  const auto app = AddApp(kDemoKey);
  DevServer& first = StartServer();
  ASSERT_TRUE(first.ok());

  auto r = Run(app, first.InnerApiUrl());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string key = ResultKey(r.out);
  std::string logid;
  EXPECT_EQ(AfterLogidLine(r.err, kDemoPath, &logid), "");

  r = Run(app, first.InnerApiUrl());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ResultKey(r.out), key);
  EXPECT_EQ(AfterLogidLine(r.err, kDemoPath), "");

  // The trace id the tool logs is the one the server logged for the request.
  first.Stop();
  EXPECT_THAT(first.Log(), HasSubstr("logid=" + logid + " "));
  EXPECT_THAT(first.Log(), HasSubstr("outcome=\"created\""));
  EXPECT_THAT(first.Log(), HasSubstr("outcome=\"existing\""));

  // A new server process on the same store answers with the same project.
  DevServer& second = StartServer();
  ASSERT_TRUE(second.ok());
  r = Run(app, second.InnerApiUrl());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ResultKey(r.out), key);
  EXPECT_EQ(AfterLogidLine(r.err, kDemoPath), "");
  second.Stop();
  EXPECT_THAT(second.Log(), Not(HasSubstr("outcome=\"created\"")));

  const auto projects = ListDevServerProjects(store());
  ASSERT_EQ(projects.size(), 1u);
  EXPECT_THAT(projects[0], HasSubstr(R"("app_id":"demo_app","canary_env":"")"));
  EXPECT_THAT(projects[0], HasSubstr(R"("tenant_id":1001)"));
}

TEST_F(DevServerE2E, ResultCarriesTheConfiguredMem0Host) {
  const auto app = AddApp(kDemoKey);
  DevServer& server = StartServer({"--mem0-host", "https://mem0.internal.example:8443"});
  ASSERT_TRUE(server.ok());
  const auto r = Run(app, server.InnerApiUrl());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(ResultKey(r.out, "https://mem0.internal.example:8443"), "");
}

TEST_F(DevServerE2E, DebugModeShowsNoCredentials) {
  // The request dump and the server's answers pass through stderr; the
  // tear-down checks that neither the secret nor the token shows.
  const auto app = AddApp(kDemoKey);
  DevServer& server = StartServer();
  ASSERT_TRUE(server.ok());
  const auto r = Run(app, server.InnerApiUrl(), {"--debug"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(ResultKey(r.out), "");
  EXPECT_THAT(r.err, HasSubstr("[debug curl]\ncurl -X POST '" + server.url() + kDemoPath +
                               "?dbBranch=main'"));
  EXPECT_THAT(r.err, Not(HasSubstr(kDemoKey)));
}

TEST_F(DevServerE2E, EachCanaryEnvironmentHasItsOwnProject) {
  const auto app = AddApp(kDemoKey);
  DevServer& server = StartServer();
  ASSERT_TRUE(server.ok());

  auto r = Run(app, server.InnerApiUrl());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string main_key = ResultKey(r.out);

  r = Run(app, server.InnerApiUrl(), {"--canary_env", "blue"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string blue_key = ResultKey(r.out);
  EXPECT_EQ(AfterLogidLine(r.err, kDemoPath), "");
  EXPECT_NE(blue_key, main_key);

  // Each stays what it was.
  r = Run(app, server.InnerApiUrl(), {"--canary_env=blue"});
  EXPECT_EQ(ResultKey(r.out), blue_key);
  r = Run(app, server.InnerApiUrl());
  EXPECT_EQ(ResultKey(r.out), main_key);

  const auto projects = ListDevServerProjects(store());
  ASSERT_EQ(projects.size(), 2u);
  EXPECT_THAT(projects, testing::Contains(HasSubstr(R"("canary_env":"")")));
  EXPECT_THAT(projects, testing::Contains(HasSubstr(R"("canary_env":"blue")")));
}

TEST_F(DevServerE2E, UsedUpQuotaEndsWithExitThree) {
  const auto first = AddApp(kDemoKey);
  const auto second = AddApp("1001_second_app_dev");
  DevServer& server = StartServer({"--quota", "1"});
  ASSERT_TRUE(server.ok());

  auto r = Run(first, server.InnerApiUrl());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string key = ResultKey(r.out);

  r = Run(second, server.InnerApiUrl());
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(AfterLogidLine(r.err, "/zanth_innerapi/v1/app/second_app/vantrell/memory/provision"),
            kQuotaUsedUp);

  // A project issued before the quota ran out is still handed out.
  r = Run(first, server.InnerApiUrl());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ResultKey(r.out), key);
  EXPECT_EQ(ListDevServerProjects(store()).size(), 1u);
}

TEST_F(DevServerE2E, RefusedCredentialsEndWithExitTwo) {
  const auto app = AddApp(kDemoKey);
  const auto other = AddApp("1001_other_app_dev");
  const std::string wrong_secret = "wrong-secret-0123456789abcdef0123456789abcdef";
  NoteSecret(wrong_secret);
  DevServer& server = StartServer();
  ASSERT_TRUE(server.ok());

  struct Case {
    const char* name;
    testsupport::DevServerApp credentials;
    std::string base_url;
    std::string path;           // what the tool requests
    std::string server_answer;  // status and cause in the server's log
  };
  const Case cases[] = {
      {"wrong secret",
       {kDemoKey, wrong_secret},
       server.InnerApiUrl(),
       kDemoPath,
       "401 env=- status_code=k_unauthorized"},
      {"another registered app's secret",
       {kDemoKey, other.secret},
       server.InnerApiUrl(),
       kDemoPath,
       "401 env=- status_code=k_unauthorized"},
      {"access key of an unregistered app, the registered app's secret",
       {"1001_unknown_app_dev", app.secret},
       server.InnerApiUrl(),
       "/zanth_innerapi/v1/app/unknown_app/vantrell/memory/provision",
       "401 env=- status_code=k_unauthorized"},
      // A base URL that names another app's endpoint: the tool's own path ends
      // up in the query, so a genuine token for demo_app reaches other_app.
      {"token for another app", app,
       server.url() + "/zanth_innerapi/v1/app/other_app/vantrell/memory/provision?next=",
       "/zanth_innerapi/v1/app/other_app/vantrell/memory/provision",
       "403 env=- status_code=k_forbidden"},
  };
  for (const auto& c : cases) {
    const auto r = Run(c.credentials, c.base_url);
    EXPECT_EQ(r.exit_code, 2) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(AfterLogidLine(r.err, c.path), kAuthFailed) << c.name;
  }
  server.Stop();
  const std::string log = server.Log();
  for (const auto& c : cases) {
    EXPECT_THAT(log, HasSubstr("POST " + c.path + " " + c.server_answer)) << c.name;
  }
  EXPECT_THAT(log, HasSubstr("outcome=\"token app_id does not match the path\""));
  EXPECT_TRUE(ListDevServerProjects(store()).empty());
}

TEST_F(DevServerE2E, ServiceFaultsEndWithExitFour) {
  const auto app = AddApp(kDemoKey);
  DevServer& server = StartServer({"--test-faults"});
  ASSERT_TRUE(server.ok());

  struct Case {
    std::string plan;
    bool logid;  // whether the tool got far enough to log the trace id
    std::string want_err;
  };
  const Case cases[] = {
      {"status=500", true, kUnavailable},
      {"status=503", true, kUnavailable},
      {"status=404", true,
       R"j({"code":4,"message":"未预期的响应 (HTTP 404)",)j"
       R"("detail":"{\"status_code\":\"k_test_fault\",\"error_msg\":\"injected fault\"}",)"
       R"("user_facing":false,"retry":true,"max_retry":1})"
       "\n"},
      // A 200 whose envelope lacks "data".
      {"status=200", true, kMissingKey},
      // The body breaks off: buffering fails before the trace line is written,
      // and the 200 is classified with an empty body.
      {"truncate", false, kMissingKey},
      {"not-json", true, kMissingKey},
      {"status=500,delay=100", true, kUnavailable},
  };
  for (const auto& c : cases) {
    const auto r = Run(app, server.InnerApiUrl("/zanth_innerapi", c.plan));
    EXPECT_EQ(r.exit_code, 4) << c.plan;
    EXPECT_EQ(r.out, "") << c.plan;
    EXPECT_EQ(c.logid ? AfterLogidLine(r.err, FaultPath(c.plan)) : r.err, c.want_err) << c.plan;
  }
  EXPECT_TRUE(ListDevServerProjects(store()).empty());

  // A delay well inside the tool's 30-second limit changes nothing.
  const auto r = Run(app, server.InnerApiUrl("/zanth_innerapi", "delay=300"));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(ResultKey(r.out), "");
  EXPECT_EQ(AfterLogidLine(r.err, FaultPath("delay=300")), "");
}

// The token's HMAC comes from OpenSSL. A configuration file that leaves no
// provider of HMAC makes signing fail: the run ends with the request-failure
// record and sends nothing.
TEST_F(DevServerE2E, UnsignableTokenEndsWithExitFour) {
  const std::string conf = dir() + "/openssl.cnf";
  std::ofstream(conf) << "openssl_conf = openssl_init\n"
                         "[openssl_init]\nproviders = provider_sect\n"
                         "[provider_sect]\nbase = base_sect\n"
                         "[base_sect]\nactivate = 1\n";
  const auto app = AddApp(kDemoKey);
  DevServer& server = StartServer({});
  ASSERT_TRUE(server.ok());

  const auto r = Run(app, server.InnerApiUrl(), {}, {{"OPENSSL_CONF", conf}});
  EXPECT_EQ(r.exit_code, 4) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            R"({"code":4,"message":"请求 memory-service 失败: generate JWT token: )"
            R"(sign token: HMAC-SHA256 failed","user_facing":true,"retry":true,"max_retry":1})"
            "\n");
  server.Stop();
  EXPECT_THAT(server.Log(), Not(HasSubstr("POST ")));
}

class DevServerTlsE2E : public DevServerE2E {
 protected:
  // The tool's request-failure record for a transport failure at `url`,
  // split around the transport's own text.
  static std::string FailureHead(const std::string& url) {
    return R"({"code":4,"message":"请求 memory-service 失败: HttpError: Post \")" + url +
           kDemoPath + R"(?dbBranch=main\": )";
  }
  static constexpr char kFailureTail[] =
      R"j( (status: 0)","user_facing":true,"retry":true,"max_retry":1})j"
      "\n";
};

TEST_F(DevServerTlsE2E, TrustedThroughSslCertFile) {
  const auto tls = testsupport::WriteTestTlsFiles(dir());
  const auto app = AddApp(kDemoKey);
  DevServer& server = StartServer({"--tls-cert", tls.server_cert, "--tls-key", tls.server_key});
  ASSERT_TRUE(server.ok());
  ASSERT_EQ(server.url().rfind("https://127.0.0.1:", 0), 0u) << server.url();

  const auto r = Run(app, server.InnerApiUrl(), {}, {{"SSL_CERT_FILE", tls.ca_cert}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(ResultKey(r.out), "");
  EXPECT_EQ(AfterLogidLine(r.err, kDemoPath), "");
}

// OpenSSL's configuration file governs the tool's TLS as it governs any
// OpenSSL program's: a system policy the server cannot meet (a TLS 1.3 suite
// servers do not enable, and RSA-authenticated TLS 1.2 ciphers against an
// ECDSA certificate) fails the handshake that succeeds without it.
TEST_F(DevServerTlsE2E, OpenSSLConfigurationPolicyApplies) {
  const auto tls = testsupport::WriteTestTlsFiles(dir());
  const std::string conf = dir() + "/openssl.cnf";
  std::ofstream(conf) << "openssl_conf = openssl_init\n"
                         "[openssl_init]\nssl_conf = ssl_sect\n"
                         "[ssl_sect]\nsystem_default = system_default_sect\n"
                         "[system_default_sect]\nCiphersuites = TLS_AES_128_CCM_8_SHA256\n"
                         "CipherString = aRSA\n";
  const auto app = AddApp(kDemoKey);
  DevServer& server = StartServer({"--tls-cert", tls.server_cert, "--tls-key", tls.server_key});
  ASSERT_TRUE(server.ok());

  const auto r =
      Run(app, server.InnerApiUrl(), {}, {{"SSL_CERT_FILE", tls.ca_cert}, {"OPENSSL_CONF", conf}});
  EXPECT_EQ(r.exit_code, 4) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.substr(0, FailureHead(server.url()).size()), FailureHead(server.url()));
  server.Stop();
  EXPECT_THAT(server.Log(), Not(HasSubstr("POST ")));
}

TEST_F(DevServerTlsE2E, UntrustedCertificateEndsWithExitFour) {
  const auto tls = testsupport::WriteTestTlsFiles(dir());
  testsupport::ScopedTempDir other_dir;
  const auto unrelated = testsupport::WriteTestTlsFiles(other_dir.path());
  const auto app = AddApp(kDemoKey);
  DevServer& server = StartServer({"--tls-cert", tls.server_cert, "--tls-key", tls.server_key});
  ASSERT_TRUE(server.ok());

  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
  };
  const Case cases[] = {
      {"system trust store only", {}},
      {"another CA in SSL_CERT_FILE", {{"SSL_CERT_FILE", unrelated.ca_cert}}},
  };
  const std::string head = FailureHead(server.url());
  for (const auto& c : cases) {
    const auto r = Run(app, server.InnerApiUrl(), {}, c.env);
    EXPECT_EQ(r.exit_code, 4) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    ASSERT_GT(r.err.size(), head.size() + sizeof kFailureTail) << c.name << ": " << r.err;
    EXPECT_EQ(r.err.substr(0, head.size()), head) << c.name;
    EXPECT_EQ(r.err.substr(r.err.size() - (sizeof kFailureTail - 1)), kFailureTail) << c.name;
    EXPECT_THAT(r.err, HasSubstr("certificate")) << c.name;
  }
  server.Stop();
  // The handshake failed before any request reached the service.
  EXPECT_THAT(server.Log(), Not(HasSubstr("POST ")));
  EXPECT_TRUE(ListDevServerProjects(store()).empty());
}

}  // namespace
}  // namespace e2e_devserver
