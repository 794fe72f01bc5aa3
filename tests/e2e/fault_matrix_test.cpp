// What the tool does when the network or the service misbehaves: every
// outcome is the stated exit status and record, nothing on stdout on failure,
// and never the secret anywhere.
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include "e2e/fixture.h"
#include "support/gzip.h"
#include "support/test_certs.h"

namespace e2e {
namespace {

const std::string kMissingKey =
    R"({"code":4,"message":"服务返回成功但缺少 api_key","user_facing":false,"retry":true,"max_retry":1})"
    "\n";

std::string Result(const std::string& host, const std::string& key) {
  return "{\n  \"host\": \"" + host + "\",\n  \"api_key\": \"" + key + "\"\n}\n";
}

// The record of a request that produced no response, up to the cause.
std::string RequestFailedPrefix(const std::string& base) {
  return R"({"code":4,"message":"请求 memory-service 失败: HttpError: Post \")" + base +
         "/v1/app/my_app/vantrell/memory/provision?dbBranch=main\\\": ";
}
const std::string kRequestFailedSuffix =
    R"j( (status: 0)","user_facing":true,"retry":true,"max_retry":1})j"
    "\n";

void ExpectFailure(const testsupport::ProcessResult& r, const std::string& prefix,
                   const std::string& cause_part) {
  EXPECT_EQ(r.exit_code, 4) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
  ASSERT_GE(r.err.size(), kRequestFailedSuffix.size());
  EXPECT_EQ(r.err.substr(r.err.size() - kRequestFailedSuffix.size()), kRequestFailedSuffix)
      << r.err;
  EXPECT_NE(r.err.find(cause_part), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(kSecret), std::string::npos);
}

TEST(FaultMatrix, UnresolvableHost) {
  const std::string base = "http://provision.invalid/zanth_innerapi";
  ExpectFailure(RunGetCredentials(base), RequestFailedPrefix(base),
                "lookup provision.invalid: no such host");
}

TEST(FaultMatrix, UntrustedCertificateIsATlsFailure) {
  testsupport::TestCerts certs;
  ScriptedServer server(certs.cert_file(), certs.key_file());
  server.Answer(200, R"({"apiKey":"k"})");
  const std::string base = server.BaseURL();
  ExpectFailure(RunGetCredentials(base), RequestFailedPrefix(base), "certificate");
  // Trusted through SSL_CERT_FILE, the same server answers.
  auto r = RunGetCredentials(base, {}, {{"SSL_CERT_FILE", certs.ca_file()}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, Result("", "k"));
}

TEST(FaultMatrix, RawAnswers) {
  const std::string json = R"({"apiKey":"gz","host":"h"})";
  const std::string gz = testsupport::Gzip(json);
  struct Case {
    const char* name;
    std::string reply;
    int want_exit;
    std::string want_out;
    std::string want_err;
  };
  const Case cases[] = {
      {"chunked body",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "9\r\n{\"apiKey\"\r\n7\r\n:\"ck\"}\r\n0\r\n\r\n",
       0, Result("", "ck"), ""},
      {"gzip body",
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(gz.size()) +
           "\r\n\r\n" + gz,
       0, Result("h", "gz"), ""},
      {"connection closed after a kept-alive answer",
       "HTTP/1.1 200 OK\r\nContent-Length: 14\r\n\r\n{\"apiKey\":\"c\"}", 0, Result("", "c"), ""},
      {"body read to the close", "HTTP/1.1 200 OK\r\n\r\n{\"apiKey\":\"eof\"}", 0,
       Result("", "eof"), ""},
      {"invalid utf-8 in the key",
       "HTTP/1.1 200 OK\r\nContent-Length: 15\r\n\r\n{\"apiKey\":\"k\xff\"}", 0,
       Result("", "k\xEF\xBF\xBD"), ""},
      {"invalid utf-8 in an error page",
       "HTTP/1.1 418 Teapot\r\nContent-Length: 3\r\n\r\na\xff"
       "b",
       4, "",
       R"j({"code":4,"message":"未预期的响应 (HTTP 418)","detail":"a\ufffdb","user_facing":false,"retry":true,"max_retry":1})j"
       "\n"},
      {"body that breaks off", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"apiKey\"", 4, "",
       kMissingKey},
      {"gzip that breaks off",
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 9\r\n\r\n" + gz.substr(0, 9),
       4, "", kMissingKey},
  };
  for (const auto& c : cases) {
    CannedServer server(c.reply);
    auto r = RunGetCredentials(server.BaseURL());
    EXPECT_EQ(r.exit_code, c.want_exit) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, c.want_out) << c.name;
    EXPECT_EQ(r.err, c.want_err) << c.name;
    EXPECT_EQ(r.err.find(kSecret), std::string::npos);
  }
}

// Two lengths that disagree let the sender choose where the answer ends;
// libcurl would take the last. The same length twice frames it one way only.
TEST(FaultMatrix, ConflictingContentLengths) {
  const std::string body = R"({"apiKey":"c"})";  // 14 bytes
  struct Case {
    const char* lengths;
    bool accepted;
  };
  for (const Case& c : {Case{"Content-Length: 99\r\nContent-Length: 14", false},
                        Case{"Content-Length: 14, 99", false},
                        Case{"Content-Length: 14\r\ncontent-length: 14", true},
                        Case{"Content-Length: 14, 14", true}}) {
    SCOPED_TRACE(c.lengths);
    CannedServer server("HTTP/1.1 200 OK\r\n" + std::string(c.lengths) + "\r\n\r\n" + body);
    auto r = RunGetCredentials(server.BaseURL());
    if (c.accepted) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.out, Result("", "c"));
    } else {
      ExpectFailure(r, RequestFailedPrefix(server.BaseURL()),
                    "malformed HTTP response: conflicting Content-Length headers");
    }
  }
}

// Answers whose shape the buffering and the decoding must know: a 204 or 304
// declaring a length far over the ceiling has no body and keeps its trace
// line; a body in a coding the tool did not ask for fails the request
// instead of being read as the document.
TEST(FaultMatrix, AnswersOfEveryShape) {
  const std::string json = R"({"apiKey":"gz","host":"h"})";
  const std::string gz = testsupport::Gzip(json);
  const std::string logid = std::string("[logid] POST ") + kProvisionPath + " -> L\n";
  const auto unexpected = [](int status) {
    return R"j({"code":4,"message":"未预期的响应 (HTTP )j" + std::to_string(status) +
           R"j()","user_facing":false,"retry":true,"max_retry":1})j" + "\n";
  };
  struct Case {
    const char* name;
    std::string reply;
    int want_exit;
    std::string want_out;
    std::string want_err;  // for a failed request: the cause
  };
  const Case cases[] = {
      {"204 declaring 9000000 bytes",
       "HTTP/1.1 204 No Content\r\nX-Qz-Logid: L\r\nContent-Length: 9000000\r\n\r\n", 4, "",
       logid + unexpected(204)},
      {"304 declaring 9000000 bytes",
       "HTTP/1.1 304 Not Modified\r\nX-Qz-Logid: L\r\nContent-Length: 9000000\r\n\r\n", 4, "",
       logid + unexpected(304)},
      {"x-gzip body",
       "HTTP/1.1 200 OK\r\nX-Qz-Logid: L\r\nContent-Encoding: X-Gzip\r\nContent-Length: " +
           std::to_string(gz.size()) + "\r\n\r\n" + gz,
       0, Result("h", "gz"), logid},
      {"identity body",
       "HTTP/1.1 200 OK\r\nContent-Encoding: identity\r\nContent-Length: " +
           std::to_string(json.size()) + "\r\n\r\n" + json,
       0, Result("h", "gz"), ""},
      {"br body",
       "HTTP/1.1 200 OK\r\nContent-Encoding: br\r\nContent-Length: 5\r\n\r\n\x0b\x02\x80{}", 4, "",
       R"(unsupported content coding \"br\")"},
      {"deflate body",
       "HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\nContent-Length: 2\r\n\r\n{}", 4, "",
       R"(unsupported content coding \"deflate\")"},
      {"two codings stacked",
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip, gzip\r\nContent-Length: " +
           std::to_string(gz.size()) + "\r\n\r\n" + gz,
       4, "", R"(unsupported content coding \"gzip, gzip\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CannedServer server(c.reply);
    auto r = RunGetCredentials(server.BaseURL());
    if (c.want_err.rfind("unsupported", 0) == 0) {
      ExpectFailure(r, RequestFailedPrefix(server.BaseURL()), c.want_err);
      continue;
    }
    EXPECT_EQ(r.exit_code, c.want_exit) << r.err;
    EXPECT_EQ(r.out, c.want_out);
    EXPECT_EQ(r.err, c.want_err);
  }
}

TEST(FaultMatrix, LargeErrorPageStaysOnOneLine) {
  ScriptedServer server;
  std::string page = "<html>";
  while (page.size() < 2 * 1024 * 1024) page += "<p>line & more</p>\n";
  server.Answer(404, page);
  auto r = RunGetCredentials(server.BaseURL());
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.out, "");
  ASSERT_GT(r.err.size(), page.size());
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1);  // one line
  EXPECT_EQ(r.err.rfind(
                R"j({"code":4,"message":"未预期的响应 (HTTP 404)","detail":"\u003chtml\u003e)j", 0),
            0u);
}

TEST(FaultMatrix, RedirectChainLongerThanTen) {
  ScriptedServer server;
  server.Answer(302, "", {{"Location", "/loop"}});
  const std::string prefix =
      R"({"code":4,"message":"请求 memory-service 失败: HttpError: Post \"/loop\": stopped after 10 redirects)";
  auto r = RunGetCredentials(server.BaseURL());
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, prefix + kRequestFailedSuffix);
  EXPECT_EQ(server.requests().size(), 10u);
}

TEST(FaultMatrix, RedirectedPost) {
  struct Case {
    int status;
    std::string want_method;
  };
  for (const Case& c : {Case{302, "GET"}, Case{307, "POST"}}) {
    ScriptedServer target;
    target.Answer(200, R"({"apiKey":"moved"})");
    ScriptedServer origin;
    origin.Answer(c.status, "", {{"Location", target.BaseURL() + "/new"}});
    auto r = RunGetCredentials(origin.BaseURL());
    EXPECT_EQ(r.exit_code, 0) << c.status << ": " << r.err;
    EXPECT_EQ(r.out, Result("", "moved"));
    const auto reqs = target.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, c.want_method) << c.status;
    EXPECT_EQ(reqs[0].body, "");
    // The bearer token and the access key stay with the address they were
    // meant for: another port may be another service, so the target gets
    // neither.
    EXPECT_EQ(reqs[0].headers.count("Authorization"), 0u);
    EXPECT_EQ(reqs[0].headers.count("X-Api-Key"), 0u);
  }
}

// A document that came over plain HTTP after an https base could have been
// written by anyone on the way, and it says where the memories go: the tool
// refuses the hop, and the plain server never hears from it.
TEST(FaultMatrix, RedirectFromHttpsToHttpIsRefused) {
  testsupport::TestCerts certs;
  ScriptedServer plain;
  plain.Answer(200, R"({"apiKey":"forged","host":"evil.example"})");
  ScriptedServer origin(certs.cert_file(), certs.key_file());
  origin.Answer(302, "", {{"Location", plain.BaseURL() + "/doc"}});
  auto r = RunGetCredentials(origin.BaseURL(), {}, {{"SSL_CERT_FILE", certs.ca_file()}});
  EXPECT_EQ(r.exit_code, 4) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, R"({"code":4,"message":"请求 memory-service 失败: HttpError: Post \")" +
                       plain.BaseURL() + R"(/doc\": refused redirect from https to http)" +
                       kRequestFailedSuffix);
  EXPECT_TRUE(plain.requests().empty());
  EXPECT_EQ(origin.requests().size(), 1u);
}

// A host name only the proxy knows: the request can only arrive through it.
// Under CGI (REQUEST_METHOD set) HTTP_PROXY is the web request's "Proxy:"
// header, so only the lower-case spelling counts there.
TEST(FaultMatrix, HttpProxyFromTheEnvironment) {
  struct Case {
    std::string var;
    std::string request_method;
    bool via_proxy;
  };
  for (const Case& c : {Case{"http_proxy", "", true}, Case{"HTTP_PROXY", "", true},
                        Case{"http_proxy", "POST", true}, Case{"HTTP_PROXY", "POST", false}}) {
    SCOPED_TRACE(c.var + " REQUEST_METHOD=" + c.request_method);
    const std::string body = R"({"apiKey":"proxy"})";
    CannedServer proxy("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\n\r\n" + body);
    const std::string base = "http://provision.invalid:8080/zanth_innerapi";
    std::map<std::string, std::string> env = {
        {c.var, "http://127.0.0.1:" + std::to_string(proxy.port())}};
    if (!c.request_method.empty()) env["REQUEST_METHOD"] = c.request_method;
    auto r = RunGetCredentials(base, {}, env);
    const auto heads = proxy.requests();
    if (!c.via_proxy) {
      ExpectFailure(r, RequestFailedPrefix(base), "lookup provision.invalid: no such host");
      EXPECT_EQ(heads.size(), 0u);
      continue;
    }
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, Result("", "proxy"));
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(heads[0].rfind("POST " + base +
                                 "/v1/app/my_app/vantrell/memory/provision"
                                 "?dbBranch=main HTTP/1.1\r\n",
                             0),
              0u)
        << heads[0];
  }
}

// A header line longer than the transport takes is named as such, not as the
// memory that libcurl says it ran out of.
TEST(FaultMatrix, HeaderLineTooLarge) {
  CannedServer server("HTTP/1.1 200 OK\r\nX-Big: " + std::string(200 * 1024, 'a') +
                      "\r\nContent-Length: 2\r\n\r\n{}");
  const std::string base = server.BaseURL();
  auto r = RunGetCredentials(base);
  EXPECT_EQ(r.err, RequestFailedPrefix(base) + "response header too large" + kRequestFailedSuffix);
}

// This machine's host name when it resolves to a loopback address (as most
// containers' /etc/hosts have it), else "" . libcurl looks such a name up on a
// thread of its own; "localhost" and address literals it answers itself.
std::string LoopbackHostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0) return "";
  const auto* sin = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  const bool loopback = (ntohl(sin->sin_addr.s_addr) >> 24) == 127;
  freeaddrinfo(found);
  return loopback ? name : "";
}

// With no thread to be had for the name lookup (RLIMIT_NPROC, a container's
// limit on tasks), the cause names the shortage, not the name: the same name
// resolves when threads are there.
TEST(FaultMatrix, NoThreadForTheLookupIsNamed) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers start threads of their own";
#endif
  ScriptedServer server;
  server.Answer(200, R"({"apiKey":"k"})");
  std::string host = LoopbackHostName();
  const bool resolves = !host.empty();
  if (!resolves) host = "provision.invalid";  // no thread, no lookup: the name does not matter
  const std::string base =
      "http://" + host + ":" + std::to_string(server.port()) + "/zanth_innerapi";
  if (resolves) {
    const auto r = RunGetCredentials(base);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  const std::string no_thread = ": cannot start a thread: resource temporarily unavailable";
  const struct {
    const char* name;
    std::map<std::string, std::string> env;
    std::string cause;
  } cases[] = {
      {"direct", {}, "dial tcp: lookup " + host + no_thread},
      {"through a proxy",
       {{"HTTP_PROXY", "http://proxy.invalid:3128"}},
       "proxyconnect tcp: dial tcp: lookup proxy.invalid" + no_thread},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ProcessOptions o;
    o.env = ToolEnv(base, c.env);
    o.limits.processes = 1;
    // Root is exempt from the limit; a uid of its own makes the tool the one
    // process the limit counts.
    if (geteuid() == 0) o.user = 20000 + static_cast<unsigned>(getpid()) % 20000;
    const auto r = testsupport::RunProcess(ZORVANTA_CLI_PATH, {"mem0-setup", "get-credentials"}, o);
    if (r.err.rfind("setpriv:", 0) == 0) GTEST_SKIP() << "cannot change user: " << r.err;
    if (r.exit_code == 0) GTEST_SKIP() << "RLIMIT_NPROC is not enforced here";
    EXPECT_EQ(r.err, RequestFailedPrefix(base) + c.cause + kRequestFailedSuffix);
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(r.out, "");
  }
}

// Run with fewer and fewer descriptors to spare, over HTTP and HTTPS (where
// the CA file must be opened too): every run either succeeds or says that
// descriptors ran out, never that the server or the certificate file failed.
TEST(FaultMatrix, RunningOutOfDescriptorsIsNamed) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' own checks need descriptors of their own";
#endif
  testsupport::TestCerts certs;
  ScriptedServer plain;
  ScriptedServer tls(certs.cert_file(), certs.key_file());
  for (ScriptedServer* s : {&plain, &tls}) s->Answer(200, R"({"apiKey":"k"})");
  for (ScriptedServer* s : {&plain, &tls}) {
    const std::string base = s->BaseURL();
    SCOPED_TRACE(base);
    int named = 0;
    for (long n = 3; n <= 24; ++n) {
      SCOPED_TRACE("open files: " + std::to_string(n));
      testsupport::ProcessOptions o;
      o.env = ToolEnv(base, {{"SSL_CERT_FILE", certs.ca_file()}});
      o.limits.open_files = n;
      const auto r =
          testsupport::RunProcess(ZORVANTA_CLI_PATH, {"mem0-setup", "get-credentials"}, o);
      if (r.exit_code == 0) {
        EXPECT_EQ(r.out, Result("", "k"));
        continue;
      }
      // With the fewest, the loader cannot open the C library: not the
      // tool's code yet. (How many that is depends on what the test runner
      // left open.)
      if (r.err.find("error while loading shared libraries") != std::string::npos) continue;
      EXPECT_EQ(r.err, RequestFailedPrefix(base) + "too many open files" + kRequestFailedSuffix);
      ++named;
    }
    EXPECT_GT(named, 0);
  }
}

}  // namespace
}  // namespace e2e
