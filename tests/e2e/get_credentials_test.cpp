// The get-credentials command end to end: the real binary against a local
// server scripted per case; stdout, stderr and the exit status compared whole.
#include <gtest/gtest.h>
#include <jwt.h>

#include <memory>

#include "e2e/fixture.h"

namespace e2e {
namespace {

// The path stands here without its query, although the request itself goes out with
// ?dbBranch=main.
const std::string kLogidLine = std::string("[logid] POST ") + kProvisionPath + " -> log-123\n";

std::string Result(const std::string& host, const std::string& key) {
  return "{\n  \"host\": \"" + host + "\",\n  \"api_key\": \"" + key + "\"\n}\n";
}

const std::string kMissingKey =
    R"({"code":4,"message":"服务返回成功但缺少 api_key","user_facing":false,"retry":true,"max_retry":1})"
    "\n";
const std::string kUnavailable =
    R"({"code":4,"message":"记忆服务暂不可用，请稍后重试","user_facing":true,"retry":true,"max_retry":1})"
    "\n";
// With retry false the record has no max_retry member, unlike the two records above.
const std::string kAuthFailed =
    R"({"code":2,"message":"记忆服务鉴权失败，请联系管理员检查应用配置","user_facing":true,"retry":false})"
    "\n";

// `detail_json` is a complete JSON value, quotes included, and an empty one leaves the member out.
// For 409 and "conflict" the message ends in (HTTP 409) and "detail":"conflict" follows; for 204
// and an empty detail, user_facing comes right after the message.
std::string Unexpected(int status, const std::string& detail_json) {
  // The raw literal ends at its first )" and so stops after "HTTP " with the space; the
  // parenthesis and quote that close the message come from the last literal on this line.
  std::string r = R"({"code":4,"message":"未预期的响应 (HTTP )" + std::to_string(status) + ")\"";
  if (!detail_json.empty()) r += ",\"detail\":" + detail_json;
  return r + R"(,"user_facing":false,"retry":true,"max_retry":1})" + "\n";
}

void ExpectNoSecret(const testsupport::ProcessResult& r) {
  EXPECT_EQ(r.out.find(kSecret), std::string::npos);
  EXPECT_EQ(r.err.find(kSecret), std::string::npos);
}

struct Case {
  const char* name;
  int status;
  // A std::string and not a C string, so that a body can carry a NUL byte and the text behind it.
  std::string body;
  int want_exit;
  std::string want_out;
  std::string want_err;  // after the [logid] line
};

// The status is judged before the body. 401 and 403 exit with 2, and 500, 502 and 599 give the
// "unavailable" record, whatever the body says. Other statuses than 200, even 201 and 204, are
// unexpected and quote a non-empty body as detail. Only for 200 is the body searched for
// credentials.
TEST(GetCredentials, ClassifiesEveryAnswer) {
  // For a 200 the rows expect the exact quota code to win over credentials in the same body.
  // Otherwise a top-level key is taken, and a missing or empty one leads to `data`, whose host
  // replaces the outer one: host "top" with an empty apiKey and data holding "k4" and "inner"
  // prints inner and k4. A numeric status_code hides `data` but not a top-level key, so 5 with the
  // key in `data` ends as a missing key, while 2000006 with "k7" at the top prints k7.
  const Case cases[] = {
      {"top-level credentials", 200, R"({"apiKey":"k1","host":"h1"})", 0, Result("h1", "k1"), ""},
      {"envelope data", 200,
       R"({"status_code":"0","error_msg":"","data":{"apiKey":"k2","host":"h2"}})", 0,
       Result("h2", "k2"), ""},
      {"top-level host, key from data", 200, R"({"host":"top","data":{"apiKey":"k3"}})", 0,
       Result("top", "k3"), ""},
      {"host in data replaces top-level", 200,
       R"({"host":"top","apiKey":"","data":{"apiKey":"k4","host":"inner"}})", 0,
       Result("inner", "k4"), ""},
      {"missing host printed empty", 200, R"({"apiKey":"k5"})", 0, Result("", "k5"), ""},
      {"host without a key", 200, R"({"host":"h1"})", 4, "", kMissingKey},
      {"host without a key, empty data", 200, R"({"host":"h1","data":{"apiKey":""}})", 4, "",
       kMissingKey},
      {"escaping in the result", 200, R"({"apiKey":"a<b>&\"c","host":"主机"})", 0,
       Result("主机", R"(a\u003cb\u003e\u0026\"c)"), ""},
      {"quota without message", 200, R"({"status_code":"k_qm_2000006"})", 3, "",
       R"({"code":3,"message":"mem0 开通名额已达上限，请稍后再试","user_facing":true,"retry":false})"
       "\n"},
      {"quota comes first", 200,
       R"({"status_code":"k_qm_2000006","error_msg":"名额用完","data":{"apiKey":"k","host":"h"}})",
       3, "",
       R"({"code":3,"message":"名额用完","user_facing":true,"retry":false})"
       "\n"},
      {"quota code in another case", 200,
       R"({"status_code":"K_QM_2000006","data":{"apiKey":"k6"}})", 0, Result("", "k6"), ""},
      {"numeric status code with top-level key", 200, R"({"status_code":2000006,"apiKey":"k7"})", 0,
       Result("", "k7"), ""},
      {"numeric status code hides data", 200, R"({"status_code":5,"data":{"apiKey":"k"}})", 4, "",
       kMissingKey},
      // Read as Go's encoding/json reads it.
      {"quota message cut inside an emoji", 200,
       R"({"status_code":"k_qm_2000006","error_msg":"名额用完\ud83d"})", 3, "",
       "{\"code\":3,\"message\":\"名额用完\xEF\xBF\xBD\",\"user_facing\":true,\"retry\":false}\n"},
      {"lone surrogates in a key and an ignored member", 200,
       R"({"note":"\udc00\ud800","apiKey":"k\ude00"})", 0, Result("", "k\xEF\xBF\xBD"), ""},
      {"numbers beyond double range in ignored members", 200,
       "{\"n\":1e400,\"m\":-" + std::string(400, '7') + R"(,"data":{"x":1E999,"apiKey":"k8"}})", 0,
       Result("", "k8"), ""},
      {"NUL after the document", 200, std::string(R"({"apiKey":"k1"})") + '\0' + "garbage", 4, "",
       kMissingKey},
      {"text after the document", 200, R"({"apiKey":"k1"} {"apiKey":"k2"})", 4, "", kMissingKey},
      {"names fold as in Go: the Kelvin sign is a k", 200, R"({"api\u212aey":"k9","HOST":"h"})", 0,
       Result("h", "k9"), ""},
      {"names fold as in Go: a dotless i is no i", 200, "{\"ap\xC4\xB1Key\":\"k\"}", 4, "",
       kMissingKey},
      {"two spellings: the last one wins", 200,
       "{\"apiKey\":\"first\",\"api\xE2\x84\xAA"
       "ey\":\"last\",\"ap\xC4\xB1Key\":\"not-a-key\"}",
       0, Result("", "last"), ""},
      {"status code spelt in capitals is the quota", 200, R"({"STATUS_CODE":"k_qm_2000006"})", 3,
       "",
       R"({"code":3,"message":"mem0 开通名额已达上限，请稍后再试","user_facing":true,"retry":false})"
       "\n"},
      {"not json", 200, "<html>oops</html>", 4, "", kMissingKey},
      {"empty body", 200, "", 4, "", kMissingKey},
      {"array body", 200, R"([{"apiKey":"k"}])", 4, "", kMissingKey},
      {"data is null", 200, R"({"data":null})", 4, "", kMissingKey},
      {"201 with body", 201, "created", 4, "", Unexpected(201, R"("created")")},
      {"204", 204, "", 4, "", Unexpected(204, "")},
      {"400 with body", 400, R"({"error":"bad"})", 4, "",
       Unexpected(400, R"("{\"error\":\"bad\"}")")},
      {"404 with an html page", 404, "<p>a & b</p>\n", 4, "",
       Unexpected(404, R"("\u003cp\u003ea \u0026 b\u003c/p\u003e\n")")},
      {"404 without body", 404, "", 4, "", Unexpected(404, "")},
      {"409", 409, "conflict", 4, "", Unexpected(409, R"("conflict")")},
      {"401", 401, "denied", 2, "", kAuthFailed},
      {"403", 403, "", 2, "", kAuthFailed},
      {"500", 500, "boom", 4, "", kUnavailable},
      {"502", 502, "", 4, "", kUnavailable},
      {"599", 599, "x", 4, "", kUnavailable},
  };
  // One server serves all rows. Each run has ended before the next Answer replaces status, body
  // and headers together, so no row sees another's answer.
  ScriptedServer server;
  for (const auto& c : cases) {
    server.Answer(c.status, c.body, {{"X-Qz-Logid", "log-123"}});
    auto r = RunGetCredentials(server.BaseURL());
    EXPECT_EQ(r.exit_code, c.want_exit) << c.name;
    EXPECT_EQ(r.out, c.want_out) << c.name;
    // Standard error is compared whole: the log line comes first, once, for success and failure
    // alike, and a successful run adds nothing after it.
    EXPECT_EQ(r.err, kLogidLine + c.want_err) << c.name;
    ExpectNoSecret(r);
  }
}

TEST(GetCredentials, SendsOneSignedPostWithTheDefaults) {
  ScriptedServer server;
  server.Answer(200, R"({"apiKey":"k","host":"h"})");
  auto r = RunGetCredentials(server.BaseURL());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");  // no X-Qz-Logid header, no log line

  const auto reqs = server.requests();
  // Exactly one request also shows that the tool made no second attempt of its own.
  ASSERT_EQ(reqs.size(), 1u);
  const auto& q = reqs[0];
  EXPECT_EQ(q.method, "POST");
  EXPECT_EQ(q.target, std::string(kProvisionPath) + "?dbBranch=main");
  EXPECT_EQ(q.body, "");
  // The marker keeps a header that was not sent apart from one sent with an empty value. httplib
  // compares header names without regard to case, so the spelling used here need not match the
  // tool's.
  const auto header = [&](const std::string& name) {
    auto it = q.headers.find(name);
    return it == q.headers.end() ? std::string("<absent>") : it->second;
  };
  EXPECT_EQ(header("X-Trevix-Bizsource"), "quilox");
  EXPECT_EQ(header("X-Api-Key"), kAccessKey);
  EXPECT_EQ(header("X-Qz-Env"), "<absent>");
  const std::string auth = header("Authorization");
  // Fatal on failure, because the token is cut out below by skipping the 7 characters of "Bearer
  // ".
  ASSERT_EQ(auth.rfind("Bearer ", 0), 0u) << auth;

  // An independent implementation checks the token.
  jwt_t* raw = nullptr;
  const std::string token = auth.substr(7);
  // Decoding with a key also verifies the signature, so 0 means that the token was signed with
  // this secret. A failure must end the test here, since there would be no token to inspect.
  ASSERT_EQ(jwt_decode(&raw, token.c_str(), reinterpret_cast<const unsigned char*>(kSecret),
                       static_cast<int>(std::string(kSecret).size())),
            0);
  // Frees the decoded token on every way out of the test.
  std::unique_ptr<jwt_t, decltype(&jwt_free)> jwt(raw, jwt_free);
  EXPECT_EQ(jwt_get_alg(jwt.get()), JWT_ALG_HS256);
  EXPECT_STREQ(jwt_get_grant(jwt.get(), "access_key"), kAccessKey);
  EXPECT_STREQ(jwt_get_grant(jwt.get(), "iss"), kAccessKey);
  EXPECT_STREQ(jwt_get_grant(jwt.get(), "app_id"), "my_app");
  // The expected tenant 42 and app my_app are the leading parts of the access key 42_my_app_prod.
  EXPECT_EQ(jwt_get_grant_int(jwt.get(), "tenant_id"), 42);
  // A null pointer means that the grant is absent: the token carries no app_env, although the key
  // ends in prod.
  EXPECT_EQ(jwt_get_grant(jwt.get(), "app_env"), nullptr);
  // The token lives 1800 seconds, that is 30 minutes. Comparing the difference keeps the check
  // independent of the clock.
  EXPECT_EQ(jwt_get_grant_int(jwt.get(), "exp") - jwt_get_grant_int(jwt.get(), "iat"), 1800);
}

TEST(GetCredentials, CanaryEnvironmentHeader) {
  struct Case {
    std::vector<std::string> flags;
    std::string want;
  };
  // An empty value counts as no value: --canary_env= leaves the header out, just as a run without
  // the flag does.
  const Case cases[] = {
      {{"--canary_env", "canary-1"}, "canary-1"},
      {{"--canary_env=blue"}, "blue"},
      {{"--canary_env="}, "<absent>"},
      {{}, "<absent>"},
  };
  for (const auto& c : cases) {
    // A fresh server for each row, because the request list only grows and the check below expects
    // exactly one entry.
    ScriptedServer server;
    server.Answer(200, R"({"apiKey":"k"})");
    auto r = RunGetCredentials(server.BaseURL(), c.flags);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    auto it = reqs[0].headers.find("X-Qz-Env");
    EXPECT_EQ(it == reqs[0].headers.end() ? "<absent>" : it->second, c.want);
  }
}

TEST(GetCredentials, DebugModeDumpsTheRequestWithCredentialsMasked) {
  ScriptedServer server;
  server.Answer(404, "not here", {{"X-Qz-Logid", "log-123"}, {"X-Request-Id", "req-9"}});
  // Has to match the tool's URL to the letter, since it is compared inside the dump. The server's
  // port is part of it, so it is built at run time.
  const std::string url =
      server.BaseURL() + "/v1/app/my_app/vantrell/memory/provision?dbBranch=main";
  const std::string dump = "[debug curl]\ncurl -X POST '" + url +
                           "' \\\n  -H 'Authorization: ********' \\\n"
                           "  -H 'X-Trevix-BizSource: quilox' \\\n  -H 'x-api-key: ********'\n\n";
  // Fixes the order after the dump: log id, request id, response with status and body, and last
  // the error record that a run without debug prints too.
  const std::string tail = kLogidLine + "[request-id] POST " + kProvisionPath +
                           " -> req-9\n[debug response 404] not here\n" +
                           Unexpected(404, R"("not here")");

  struct Case {
    const char* name;
    std::vector<std::string> flags;
    std::map<std::string, std::string> env;
    bool debug;
  };
  // DEBUG switches the mode on by being non-empty, not by its meaning, so "0" and "false" turn it
  // on and only the empty value leaves it off. The flag does read its value: --debug=false is off.
  const Case cases[] = {
      {"--debug flag", {"--debug"}, {}, true},
      {"--debug=true after", {"--debug=true"}, {}, true},
      {"DEBUG=0", {}, {{"DEBUG", "0"}}, true},
      {"DEBUG=false", {}, {{"DEBUG", "false"}}, true},
      {"empty DEBUG", {}, {{"DEBUG", ""}}, false},
      {"--debug=false", {"--debug=false"}, {}, false},
  };
  for (const auto& c : cases) {
    auto r = RunGetCredentials(server.BaseURL(), c.flags, c.env);
    EXPECT_EQ(r.exit_code, 4) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    // The server sends X-Request-Id in every row, so the rows without debug also show that the
    // request-id line belongs to debug mode alone.
    EXPECT_EQ(r.err, c.debug ? dump + tail : kLogidLine + Unexpected(404, R"("not here")"))
        << c.name;
    ExpectNoSecret(r);
    // ExpectNoSecret looks for the secret only; the access key and the bearer token have to be
    // masked in the dump as well.
    EXPECT_EQ(r.err.find(kAccessKey), std::string::npos) << c.name;
    EXPECT_EQ(r.err.find("Bearer"), std::string::npos) << c.name;
  }
}

TEST(GetCredentials, DebugModeOnSuccessPrintsNoResponseLine) {
  ScriptedServer server;
  server.Answer(200, R"({"apiKey":"k"})", {{"X-Request-Id", "req-1"}});
  auto r = RunGetCredentials(server.BaseURL(), {"--debug"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, Result("", "k"));
  EXPECT_NE(r.err.find("[debug curl]\n"), std::string::npos);
  EXPECT_NE(r.err.find("[request-id] POST " + std::string(kProvisionPath) + " -> req-1\n"),
            std::string::npos);
  // Searched without a status number, so a response line for any status would fail the test.
  EXPECT_EQ(r.err.find("[debug response"), std::string::npos);
}

TEST(GetCredentials, TransportFailureIsRetryable) {
  int port;
  {
    // Started only to obtain a port number. The server is destroyed at the end of the block, and a
    // connection to that port is then refused.
    CannedServer closed("");
    port = closed.port();
  }  // nothing listens there any more
  const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/zanth_innerapi";
  auto r = RunGetCredentials(base);
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.out, "");
  // The message quotes the URL, so inside the JSON record both quotes appear as \" and the
  // literals here contain the backslash. No log line comes before the record, as there was no
  // response to take an id from.
  const std::string prefix =
      R"({"code":4,"message":"请求 memory-service 失败: HttpError: Post \")" + base +
      "/v1/app/my_app/vantrell/memory/provision?dbBranch=main\\\": ";
  // Only the start and the end of the record are fixed; the system's own wording of the failure
  // stands between them and is checked just for "refused".
  EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
  // The delimiter j is needed because the text itself contains )" after the status.
  const std::string suffix = R"j( (status: 0)","user_facing":true,"retry":true,"max_retry":1})j"
                             "\n";
  // Keeps the subtraction below from wrapping around when the output is shorter than the suffix.
  ASSERT_GE(r.err.size(), suffix.size());
  EXPECT_EQ(r.err.substr(r.err.size() - suffix.size()), suffix) << r.err;
  EXPECT_NE(r.err.find("refused"), std::string::npos) << r.err;
}

TEST(GetCredentials, BodyThatBreaksOffIsClassifiedEmpty) {
  struct Case {
    std::string status_line;
    std::string want_err;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK", kMissingKey},
      {"HTTP/1.1 500 Internal Server Error", kUnavailable},
  };
  for (const auto& c : cases) {
    // Announces 100 bytes, sends 13 and closes. The status has arrived by then, so the run is
    // judged by it with the partial body dropped: 200 reports a missing key and 500 an unavailable
    // service, not a transport failure.
    CannedServer server(c.status_line + "\r\nContent-Length: 100\r\n\r\n{\"apiKey\":\"k\"");
    auto r = RunGetCredentials(server.BaseURL());
    EXPECT_EQ(r.exit_code, 4) << c.status_line;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.want_err);
  }
}

TEST(GetCredentials, MissingCredentialsStopBeforeAnyRequest) {
  ScriptedServer server;
  server.Answer(200, R"({"apiKey":"k"})");
  // Calls RunCli directly because ToolEnv would supply the secret that has to be missing here.
  auto r = testsupport::RunCli(
      {"mem0-setup", "get-credentials"},
      {{"ZANTH_AUTHN_ACCESS_KEY", kAccessKey}, {"ZANTH_AUTHN_INNERAPI_DOMAIN", server.BaseURL()}});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  // The server stands ready with a good answer, so an empty list shows that the tool gave up
  // before it sent anything.
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace e2e
