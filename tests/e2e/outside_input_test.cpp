// What comes from outside the tool (the environment, a server, a proxy
// setting) can neither change where the request goes nor put anything on
// the terminal but plain, escaped text, and no credential is ever shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "e2e/fixture.h"
#include "support/connect_proxy.h"
#include "support/test_certs.h"

namespace e2e {
namespace {

using testsupport::RawConnection;
using testsupport::RawServer;

std::string Answer(const std::string& status_line, const std::string& headers,
                   const std::string& body) {
  return status_line + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// The value of header `name` in a raw request, or "".
std::string HeaderOf(const std::string& raw, const std::string& name) {
  const size_t at = raw.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "";
  const size_t start = at + name.size() + 4;
  return raw.substr(start, raw.find("\r\n", start) - start);
}

TEST(OutsideInput, TheApplicationIdIsOnePathSegment) {
  struct Row {
    const char* access_key;
    const char* segment;  // as it must go out and be logged
  };
  const Row rows[] = {
      {"1001_my_app_dev", "my_app"},
      {"1001_../../admin#_dev", "..%2F..%2Fadmin%23"},
      {"1001_.._dev", "%2E%2E"},
      {"1001_._dev", "%2E"},
      {"1001_..._dev", "..."},
      {"1001_a b?c=d&e_dev", "a%20b%3Fc%3Dd%26e"},
      {"1001_%2e%2e_dev", "%252e%252e"},
      {"1001_中_dev", "%E4%B8%AD"},
      {"1001__dev", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.access_key);
    CannedServer server(Answer("HTTP/1.1 200 OK", "X-Qz-Logid: L\r\n", R"({"apiKey":"k"})"));
    const std::string path =
        std::string("/zanth_innerapi/v1/app/") + row.segment + "/vantrell/memory/provision";
    auto r = RunGetCredentials(server.BaseURL(), {}, {{"ZANTH_AUTHN_ACCESS_KEY", row.access_key}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "[logid] POST " + path + " -> L\n");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].rfind("POST " + path + "?dbBranch=main HTTP/1.1\r\n", 0), 0u)
        << requests[0];
  }
}

TEST(OutsideInput, ServerTextIsShownWithItsControlBytesEscaped) {
  const std::string body = "line1\nline2\r{\"code\":0}\x1b[1A\x7f\t中\xfe";
  CannedServer server(Answer("HTTP/1.1 404 Not Found",
                             "X-Qz-Logid: a\x1b[2Jb\x07\xe4\xb8\xad\xff\r\n"
                             "X-Request-Id: r\x1b]0;title\x07\r\n",
                             body));
  auto r = RunGetCredentials(server.BaseURL(), {"--debug"});
  EXPECT_EQ(r.exit_code, 4);
  const std::string lines = std::string("[logid] POST ") + kProvisionPath +
                            " -> a\\x1b[2Jb\\x07中\\xff\n[request-id] POST " + kProvisionPath +
                            " -> r\\x1b]0;title\\x07\n[debug response 404] "
                            "line1\\nline2\\r{\"code\":0}\\x1b[1A\\x7f\\t中\\xfe\n";
  const size_t at = r.err.find("[logid]");
  ASSERT_NE(at, std::string::npos) << r.err;
  EXPECT_EQ(r.err.substr(at, lines.size()), lines);
  // The record is JSON, whose own escaping already covers every byte.
  const std::string record =
      R"j({"code":4,"message":"未预期的响应 (HTTP 404)","detail":"line1\nline2\r{\"code\":0}\u001b[1A)j"
      "\x7f"
      R"j(\t中\ufffd","user_facing":false,"retry":true,"max_retry":1})j"
      "\n";
  EXPECT_EQ(r.err.substr(at + lines.size()), record);
  // Nothing but the tool's own line breaks: one per line above, and the record's.
  EXPECT_EQ(std::count(r.err.begin() + static_cast<std::ptrdiff_t>(at), r.err.end(), '\n'), 4);
}

// Characters that are valid UTF-8 and still not shown as they are: a C1
// control (U+009B acts as ESC [ on some terminals), the bidirectional
// controls that reorder the rest of a line, the line separators, and a
// backslash that would make server text read like one of the tool's escapes.
// Each is written the same way in the three trace lines and, by the JSON
// writer, in the record.
TEST(OutsideInput, ServerTextCannotReorderTheLineOrForgeAnEscape) {
  const std::pair<std::string, std::string> rows[] = {
      {"\xc2\x9b[2J", "\\u009b[2J"},
      {"\xc2\x80|\xc2\x9f", "\\u0080|\\u009f"},
      {"\xe2\x80\xaeolleh", "\\u202eolleh"},
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "\\u202a\\u202b\\u202c\\u202d"},
      {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "\\u2066\\u2067\\u2068\\u2069"},
      {"\xd8\x9c\xe2\x80\x8e\xe2\x80\x8f", "\\u061c\\u200e\\u200f"},
      {"\xe2\x80\xa8\xe2\x80\xa9", "\\u2028\\u2029"},
      {"\\x1b[2J\\n", "\\\\x1b[2J\\\\n"},
      {"中 \xc2\xa0", "中 \xc2\xa0"},  // no control: as it is
  };
  std::string sent, shown;
  for (const auto& [in, out] : rows) {
    sent += in + "|";
    shown += out + "|";
  }
  CannedServer server(Answer("HTTP/1.1 404 Not Found",
                             "X-Qz-Logid: " + sent + "\r\nX-Request-Id: " + sent + "\r\n", sent));
  auto r = RunGetCredentials(server.BaseURL(), {"--debug"});
  EXPECT_EQ(r.exit_code, 4);
  const std::string lines = std::string("[logid] POST ") + kProvisionPath + " -> " + shown +
                            "\n[request-id] POST " + kProvisionPath + " -> " + shown +
                            "\n[debug response 404] " + shown + "\n";
  const size_t at = r.err.find("[logid]");
  ASSERT_NE(at, std::string::npos) << r.err;
  EXPECT_EQ(r.err.substr(at, lines.size()), lines);
  // The record's JSON escapes happen to read the same for these characters.
  EXPECT_EQ(r.err.substr(at + lines.size()),
            R"j({"code":4,"message":"未预期的响应 (HTTP 404)","detail":")j" + shown +
                R"j(","user_facing":false,"retry":true,"max_retry":1})j" + "\n");
}

// A server that echoes the request it received, token included, in its
// trace header and in an error page, or in the address of a redirect.
RawServer::Handler Echo(const std::string& status_line, bool redirect) {
  return [status_line, redirect](RawConnection& c) {
    const std::string req = c.ReadRequest();
    if (req.empty()) return;
    const std::string token = HeaderOf(req, "Authorization").substr(7);
    if (redirect) {
      c.Write(Answer(status_line, "Location: ftp://echo.invalid/" + token + "\r\n", ""));
    } else {
      c.Write(Answer(status_line, "X-Qz-Logid: " + token + "\r\nX-Request-Id: " + token + "\r\n",
                     "<pre>" + req + "</pre>"));
    }
    c.Close();
  };
}

TEST(OutsideInput, TheBearerTokenIsNeverShown) {
  struct Row {
    const char* name;
    std::string status_line;
    bool redirect;
    std::vector<std::string> flags;
    int want_exit;
  };
  const Row rows[] = {
      {"echoed in an error page", "HTTP/1.1 404 Not Found", false, {}, 4},
      {"echoed in an error page, debug mode", "HTTP/1.1 418 Teapot", false, {"--debug"}, 4},
      {"echoed in a success", "HTTP/1.1 200 OK", false, {"--debug"}, 4},
      {"echoed in a redirect's address", "HTTP/1.1 302 Found", true, {"--debug"}, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RawServer server(Echo(row.status_line, row.redirect));
    auto r = RunGetCredentials(server.URL() + "/zanth_innerapi", row.flags);
    EXPECT_EQ(r.exit_code, row.want_exit) << r.err;
    EXPECT_NE(r.err.find("********"), std::string::npos) << r.err;
    // A token is three base64url segments joined by dots, starting with the
    // same header segment every time.
    const std::string header_segment = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.";
    EXPECT_EQ(r.err.find(header_segment), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find(header_segment), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(kSecret), std::string::npos);
  }
}

TEST(OutsideInput, APasswordInTheBaseURLIsNeverShown) {
  CannedServer server(Answer("HTTP/1.1 404 Not Found", "", "gone"));
  const std::string hostport = "127.0.0.1:" + std::to_string(server.port());
  const std::string with_password = "http://user:pa55w0rd@" + hostport + "/zanth_innerapi";
  auto r = RunGetCredentials(with_password, {"--debug"});
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_NE(r.err.find("curl -X POST 'http://user:***@" + hostport + "/zanth_innerapi/v1/"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("pa55w0rd"), std::string::npos) << r.err;

  // An address that does not parse.
  auto bad = RunGetCredentials("http://user:pa55w0rd@" + hostport + "/%zz", {"--debug"});
  EXPECT_EQ(bad.exit_code, 4);
  EXPECT_NE(bad.err.find(R"(build URL: parse \"http://user:***@)" + hostport + "/%zz/v1/"),
            std::string::npos)
      << bad.err;
  EXPECT_NE(bad.err.find("curl -X POST 'http://user:***@" + hostport + "/%zz/v1/"),
            std::string::npos)
      << bad.err;
  EXPECT_EQ(bad.err.find("pa55w0rd"), std::string::npos) << bad.err;
}

TEST(OutsideInput, AnIPv6AddressIsShownInOnePairOfBrackets) {
  int port;
  {
    CannedServer closed("");
    port = closed.port();
  }
  const std::string hostport = "[::1]:" + std::to_string(port);
  auto r = RunGetCredentials("http://" + hostport + "/zanth_innerapi");
  EXPECT_EQ(r.exit_code, 4);
  // The cause after "connect: " depends on whether the machine has IPv6.
  EXPECT_NE(r.err.find(R"(/v1/app/my_app/vantrell/memory/provision?dbBranch=main\": dial tcp )" +
                       hostport + ": connect: "),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("[["), std::string::npos) << r.err;
}

TEST(OutsideInput, NoProxyStarAndLoopbackGoDirect) {
  struct Row {
    const char* name;
    std::string base;
    std::map<std::string, std::string> env;
    std::optional<int> want_exit;  // none: whether the name resolves is the machine's affair
  };
  CannedServer direct(Answer("HTTP/1.1 200 OK", "", R"({"apiKey":"direct"})"));
  CannedServer proxy(Answer("HTTP/1.1 200 OK", "", R"({"apiKey":"via-proxy"})"));
  const std::string port = std::to_string(direct.port());
  const Row rows[] = {
      {"NO_PROXY=*", "http://provision.invalid/zanth_innerapi", {{"NO_PROXY", "*"}}, 4},
      {"no_proxy=*", "http://provision.invalid/zanth_innerapi", {{"no_proxy", "*"}}, 4},
      {"localhost in capitals", "http://LocalHost:" + port + "/zanth_innerapi", {}, 0},
      {"localhost with a trailing dot",
       "http://localhost.:" + port + "/zanth_innerapi",
       {},
       std::nullopt},
      {"IPv4-mapped loopback", "http://[::ffff:127.0.0.1]:" + port + "/zanth_innerapi", {}, 0},
      {"percent-encoded loopback", "http://%31%32%37.0.0.1:" + port + "/zanth_innerapi", {}, 0},
      {"a name under localhost",
       "http://api.localhost:" + port + "/zanth_innerapi",
       {},
       std::nullopt},
      {"IPv6 loopback with a zone id",
       "http://[::1%25lo]:" + port + "/zanth_innerapi",
       {},
       std::nullopt},
      {"NO_PROXY=*.invalid",
       "http://provision.invalid/zanth_innerapi",
       {{"NO_PROXY", "*.invalid"}},
       4},
      {"NO_PROXY with the default port",
       "http://provision.invalid/zanth_innerapi",
       {{"NO_PROXY", "provision.invalid:80"}},
       4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::map<std::string, std::string> env = row.env;
    env["HTTP_PROXY"] = "http://127.0.0.1:" + std::to_string(proxy.port());
    auto r = RunGetCredentials(row.base, {}, env);
    if (row.want_exit) {
      EXPECT_EQ(r.exit_code, *row.want_exit) << r.err;
    }
    EXPECT_EQ(r.out.find("via-proxy"), std::string::npos);
    EXPECT_TRUE(proxy.requests().empty());
  }
}

// A proxy setting that does not parse is named, never quoted: what breaks
// such an address is usually a password with a "#", "/", "@" or space in it.
// One that parses shows only its address, also when it refuses.
TEST(OutsideInput, AProxyPasswordIsNeverShown) {
  int closed_port;
  {
    RawServer gone(testsupport::scripts::DropConnection());
    closed_port = gone.port();
  }
  const std::string refused = "127.0.0.1:" + std::to_string(closed_port);
  struct Row {
    const char* variable;
    std::string value;
    const char* scheme;
    std::string cause;
  };
  const Row rows[] = {
      {"HTTPS_PROXY", "http://u:PW#SECRET@127.0.0.1:3128", "https",
       "invalid proxy URL in HTTPS_PROXY"},
      {"https_proxy", "http://u:PW/SECRET@127.0.0.1:3128", "https",
       "invalid proxy URL in https_proxy"},
      {"HTTP_PROXY", "http://u:PW@SECRET@127.0.0.1:3128", "http",
       "invalid proxy URL in HTTP_PROXY"},
      {"http_proxy", "http://u:PW SECRET@127.0.0.1:3128", "http",
       "invalid proxy URL in http_proxy"},
      {"HTTP_PROXY", "http://u:PWSECRET@" + refused, "http",
       "proxyconnect tcp: dial tcp " + refused + ": connect: connection refused"},
  };
  for (const Row& row : rows) {
    for (const bool debug : {false, true}) {
      SCOPED_TRACE(std::string(row.variable) + "=" + row.value + (debug ? " --debug" : ""));
      const std::string base = std::string(row.scheme) + "://provision.invalid/zanth_innerapi";
      auto r = RunGetCredentials(
          base, debug ? std::vector<std::string>{"--debug"} : std::vector<std::string>{},
          {{row.variable, row.value}});
      EXPECT_EQ(r.exit_code, 4);
      EXPECT_EQ(r.out, "");
      const std::string record =
          R"({"code":4,"message":"请求 memory-service 失败: HttpError: Post \")" + base +
          R"(/v1/app/my_app/vantrell/memory/provision?dbBranch=main\": )" + row.cause +
          R"j( (status: 0)","user_facing":true,"retry":true,"max_retry":1})j"
          "\n";
      ASSERT_GE(r.err.size(), record.size()) << r.err;
      EXPECT_EQ(r.err.substr(r.err.size() - record.size()), record) << r.err;
      EXPECT_EQ(r.err.find("SECRET"), std::string::npos) << r.err;
    }
  }
}

TEST(OutsideInput, HttpsThroughAConnectProxy) {
  testsupport::TestCerts certs;
  ScriptedServer server(certs.cert_file(), certs.key_file());
  server.Answer(200, R"({"apiKey":"tunneled"})");
  const std::string authority =
      std::string(testsupport::kTestServerName) + ":" + std::to_string(server.port());
  testsupport::ConnectProxy proxy({{authority, server.port()}});
  auto r = RunGetCredentials("https://" + authority + "/zanth_innerapi", {},
                             {{"HTTPS_PROXY", proxy.URL()}, {"SSL_CERT_FILE", certs.ca_file()}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"host\": \"\",\n  \"api_key\": \"tunneled\"\n}\n");
  // The proxy was asked for a tunnel and carried nothing but TLS: neither the
  // token nor the access key was readable to it.
  const auto heads = proxy.Heads();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0].rfind("CONNECT " + authority + " HTTP/1.1\r\n", 0), 0u) << heads[0];
  const std::string tunneled = proxy.Tunneled();
  ASSERT_FALSE(tunneled.empty());
  EXPECT_EQ(tunneled[0], '\x16');  // a TLS handshake record
  for (const std::string& seen : {heads[0], tunneled}) {
    EXPECT_EQ(seen.find("Bearer"), std::string::npos);
    EXPECT_EQ(seen.find(kAccessKey), std::string::npos);
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].headers.count("Authorization"), 1u);
}

}  // namespace
}  // namespace e2e
