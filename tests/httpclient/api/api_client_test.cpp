// The API client against local servers: method dispatch, default headers and
// query parameters and their precedence, the signed credentials, buffering
// failures, time limits, and the trace lines and debug dump on stderr.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/ascii.h"
#include "httpclient/api/client.h"
#include "httpclient/env.h"
#include "httpclient/http_error.h"
#include "support/http_server.h"
#include "support/raw_server.h"
#include "test_util.h"
#include "token_check.h"

namespace {

using namespace std::chrono_literals;
using namespace httpclient;
using api::APIClientOptions;
using api::NewAPIClient;
using api::RawRequest;
using httpclient_test::Captured;
using testsupport::RawServer;

// A const APIClient hands out its client for reading only.
static_assert(std::is_const_v<
              std::remove_reference_t<decltype(std::declval<const api::APIClient&>().HTTP())>>);
// The counterpart for a non-const client: there HTTP() must give write access. remove_reference is
// needed because is_const is false for a reference type, whatever it refers to. With both asserts,
// losing the const or the non-const overload stops the build instead of surfacing in a test.
static_assert(
    !std::is_const_v<std::remove_reference_t<decltype(std::declval<api::APIClient&>().HTTP())>>);
namespace scripts = testsupport::scripts;

// Differs from the key the fixture puts in the environment, so a request signed from the wrong
// source fails the comparison. The debug dump is also searched for this text.
constexpr char kAccessKey[] = "AK-api-client-test";
// The servers' base URL carries a path of its own, so the path checks also prove that a request's
// path is appended to it and does not replace it.
constexpr char kBasePath[] = "/zanth_innerapi";

// One request as it arrived at a raw server.
struct Seen {
  std::string method;
  std::string path;
  // A multimap, so that a parameter sent twice stays visible as two entries and fails a comparison
  // with one.
  std::multimap<std::string, std::string> query;    // as sent, not decoded
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;

  // The one value of header `name`: "<absent>", or "<N values>" when repeated.
  std::string Header(const std::string& name) const {
    // Repeats are counted before a value is looked up. With X-Team sent twice the result is "<2
    // values>", so a test that expects one value fails instead of matching whichever copy comes
    // first. Lookup lower-cases the name because Parse stores it that way.
    const size_t n = headers.count(AsciiLower(name));
    if (n == 0) return "<absent>";
    if (n > 1) return "<" + std::to_string(n) + " values>";
    return headers.find(AsciiLower(name))->second;
  }
};

// Cuts the raw text of one request into its parts, relying on a well-formed request line. For "GET
// /v1/items?page=2 HTTP/1.1" the spaces are at 3 and 20, so the target is the 16 characters from
// 4, which split at '?' into the path "/v1/items" and the query "page=2".
Seen Parse(const std::string& raw) {
  Seen s;
  const size_t line_end = raw.find("\r\n");
  const std::string line = raw.substr(0, line_end);
  const size_t sp1 = line.find(' ');
  const size_t sp2 = line.find(' ', sp1 + 1);
  s.method = line.substr(0, sp1);
  const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const size_t q = target.find('?');
  // Without a '?' q is npos, and substr then takes the whole target as the path.
  s.path = target.substr(0, q);
  if (q != std::string::npos) {
    const std::string query = target.substr(q + 1);
    // The bound is <= so that an empty last piece is still recorded. "a=1&b" gives ("a", "1") and
    // ("b", ""), then at becomes 6 and the loop ends; "a=1&" gives ("a", "1") and an entry with an
    // empty name, so a stray separator shows up in a comparison.
    for (size_t at = 0; at <= query.size();) {
      size_t amp = query.find('&', at);
      if (amp == std::string::npos) amp = query.size();
      const std::string pair = query.substr(at, amp - at);
      const size_t eq = pair.find('=');
      // Splits at the first '=', so a later one stays in the value: "a=b=c" becomes ("a", "b=c").
      // A piece without '=' is a name with an empty value.
      s.query.emplace(pair.substr(0, eq), eq == std::string::npos ? "" : pair.substr(eq + 1));
      at = amp + 1;
    }
  }
  for (const std::string& h : httpclient_test::HeaderLines(raw)) {
    // The first colon ends the name, so a value may hold colons itself, as a host with a port
    // does. Spaces before the value are dropped, those after it are kept.
    const size_t colon = h.find(':');
    size_t v = colon + 1;
    while (v < h.size() && h[v] == ' ') ++v;
    s.headers.emplace(AsciiLower(h.substr(0, colon)), h.substr(v));
  }
  // The first blank line ends the head, so blank lines inside a body stay in it. The body is taken
  // as it was on the wire: a chunked one would still hold its chunk sizes. A head that never ends
  // leaves the body empty.
  const size_t head_end = raw.find("\r\n\r\n");
  if (head_end != std::string::npos) s.body = raw.substr(head_end + 4);
  return s;
}

// A raw server that answers every request 200 "ok" and keeps what it saw.
struct RecordingServer {
  // Must be declared before raw, whose initializer hands it to the handler: members are
  // initialized in the order of their declaration. It is shared, so the handler and the test look
  // at the same record.
  std::shared_ptr<Captured> cap = std::make_shared<Captured>();
  RawServer raw{httpclient_test::Recording(cap)};

  std::string BaseURL() const { return raw.URL() + kBasePath; }
  // Parses under the lock and returns copies, so the caller can go through the result without
  // holding the mutex. The order is that of the captured list, which tests use to tell a first
  // request from a second.
  std::vector<Seen> Requests() {
    std::lock_guard lock(cap->mu);
    std::vector<Seen> out;
    for (const std::string& r : cap->requests) out.push_back(Parse(r));
    return out;
  }
};

// Redirects fd 2 into a temporary file for its lifetime; Text() is what was
// written there so far.
class StderrCapture {
 public:
  // The flush comes first, so that text still buffered goes to the old target and not into the
  // capture. The old descriptor is duplicated before dup2 replaces fd 2, or there would be nothing
  // to go back to. The checks run left to right, so fileno is not called on a null file. A failure
  // is recorded, but the test goes on.
  StderrCapture() : file_(std::tmpfile()) {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    if (file_ == nullptr || saved_ < 0 || dup2(fileno(file_), STDERR_FILENO) < 0) {
      ADD_FAILURE() << "cannot redirect stderr";
    }
  }
  // Undoes the redirection in reverse: the flush happens while fd 2 still points at the temporary
  // file, so captured text cannot spill onto the real stderr. Closing the file last also deletes
  // it, as tmpfile promises.
  ~StderrCapture() {
    std::fflush(stderr);
    if (saved_ >= 0) {
      dup2(saved_, STDERR_FILENO);
      close(saved_);
    }
    if (file_ != nullptr) std::fclose(file_);
  }
  // A copy would restore and close the same descriptor, and close the same file, a second time.
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  std::string Text() const {
    std::string out;
    char buf[4096];
    for (off_t at = 0;;) {
      // pread reads at its own offset and leaves the file's alone. fd 2 shares that offset with
      // file_, so moving it with a seek and a plain read would make later stderr output land in
      // the wrong place. This lets Text() be called while the capture is still running.
      const ssize_t n = pread(fileno(file_), buf, sizeof buf, at);
      // End of file and a read error both end the loop with what was collected up to then.
      if (n <= 0) return out;
      out.append(buf, static_cast<size_t>(n));
      at += n;
    }
  }

 private:
  std::FILE* file_;
  int saved_ = -1;
};

// What stderr holds after the debug dumps ("[debug curl]" through the blank
// line after it) are taken out.
std::string WithoutDumps(std::string text) {
  // The search starts over after each cut, since erasing shifts the text. For "[debug
  // curl]\nX\n\n[logid] A\n" at is 0 and end is 14, so 16 characters go and "[logid] A\n" is left.
  // A dump without its closing blank line is cut to the end of the text, and a dump must hold no
  // blank line of its own, or its rest would remain.
  for (size_t at; (at = text.find("[debug curl]\n")) != std::string::npos;) {
    const size_t end = text.find("\n\n", at);
    text.erase(at, end == std::string::npos ? std::string::npos : end + 2 - at);
  }
  return text;
}

// A 127.0.0.1 port that refuses connections: bound, never listening, and
// held for the object's lifetime so that nothing else takes it.
class RefusingPort {
 public:
  RefusingPort() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    // Zeroing the address leaves the port at 0, which asks the system for a free one. getsockname
    // then writes the chosen port back into addr, so it has to follow bind.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot bind a port";
    }
    port_ = ntohs(addr.sin_port);
  }
  ~RefusingPort() {
    if (fd_ >= 0) close(fd_);
  }
  // The object owns the descriptor; a copy would close it twice and give the port up early.
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_;
  int port_ = 0;
};

// Sets just the method and the path, so body, headers, parameters and time limit keep their
// defaults and the client's own settings show in what is sent.
RawRequest Request(std::string method, std::string path) {
  RawRequest r;
  r.Method = std::move(method);
  r.Path = std::move(path);
  return r;
}

// A missing response or body becomes a text that no test expects, so the comparison fails with a
// readable message instead of dereferencing null.
std::string BodyOf(const HttpResult& r) {
  if (!r.response || !r.response->body) return "<no body>";
  return httpclient_test::ReadBody(*r.response);
}

// Built once on first use and shared by reference. Requests take it as their body, and kSampleJSON
// is what must then arrive.
const json::Value& SampleBody() {
  static const json::Value body(json::Value::Object{{"name", "n1"}, {"size", 3}});
  return body;
}
// Must equal the compact form of SampleBody() byte for byte, 22 bytes with the members in this
// order: MethodDispatch compares both the body and its Content-Length with it. Change the two
// together.
constexpr char kSampleJSON[] = R"({"name":"n1","size":3})";

// Other credentials, and no DEBUG or proxy settings, in the environment: what
// a request carries comes from the options alone.
class APIClientTest : public ::testing::Test {
 protected:
  ScopedEnv env_{{{"ZANTH_AUTHN_ACCESS_KEY", "AK-from-env"},
                  {"ZANTH_AUTHN_ACCESS_SECRET", "secret-from-env"}}};

  // Sets each field the tests check in a token or header explicitly, with values unlike those in
  // the environment. The five seconds keep a stuck exchange from hanging a test; tests about time
  // limits set their own.
  static APIClientOptions Options(const std::string& base) {
    APIClientOptions o;
    o.BaseURL = base;
    o.Timeout = 5s;
    o.AccessKey = kAccessKey;
    o.SecretKey = authtest::kSecret;
    o.AppID = "app-7";
    o.TenantID = 7;
    return o;
  }
};

// The method is matched in any letter case and goes out in upper case, and an empty one means
// POST. GET and DELETE drop a body that the request sets, together with its Content-Type, and a
// POST without a body is still sent.
TEST_F(APIClientTest, MethodDispatch) {
  struct Row {
    const char* method;
    // Says what the request is given, while want_body says what must arrive. They differ in the
    // GET and DELETE rows, where the body is set but may not be sent.
    bool with_body;
    const char* want_method;
    bool want_body;
  };
  const Row rows[] = {
      {"post", true, "POST", true},      {"", true, "POST", true},
      {"POST", false, "POST", false},    {"PUT", true, "PUT", true},
      {"Patch", true, "PATCH", true},    {"get", true, "GET", false},
      {"DELETE", true, "DELETE", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("method \"") + row.method + "\"");
    // A new server for each row, so the count of one request below covers this row alone.
    RecordingServer server;
    auto client = NewAPIClient(Options(server.BaseURL()));
    RawRequest req;
    req.Method = row.method;
    req.Path = "/v1/items";
    if (row.with_body) req.Body = SampleBody();
    HttpResult r = client->DoRawRequest(req);
    ASSERT_TRUE(r.err.ok()) << r.err.Text();
    ASSERT_NE(r.response, nullptr);
    EXPECT_EQ(r.response->StatusCode, 200);
    EXPECT_EQ(BodyOf(r), "ok");

    const auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, row.want_method);
    EXPECT_EQ(seen[0].path, std::string(kBasePath) + "/v1/items");
    EXPECT_EQ(seen[0].body, row.want_body ? kSampleJSON : "");
    EXPECT_EQ(seen[0].Header("Content-Type"), row.want_body ? "application/json" : "<absent>");
    // The body has to go out with a declared length, not chunked. The body comparison above
    // depends on it too, because Parse does not remove chunk framing.
    EXPECT_EQ(seen[0].Header("Transfer-Encoding"), "<absent>");
    // With a body the length must match exactly. Without one, HTTP allows either no Content-Length
    // or a zero, so both pass.
    if (row.want_body) {
      EXPECT_EQ(seen[0].Header("Content-Length"), std::to_string(std::string(kSampleJSON).size()));
    } else if (seen[0].headers.count("content-length") != 0) {
      EXPECT_EQ(seen[0].Header("Content-Length"), "0");
    }
    // Whatever the method, the defaults and the credentials go along.
    EXPECT_EQ(seen[0].Header("X-Trevix-BizSource"), "quilox");
    EXPECT_EQ(seen[0].Header("x-api-key"), kAccessKey);
    EXPECT_EQ(seen[0].Header("Authorization").rfind("Bearer ", 0), 0u);
    EXPECT_EQ(seen[0].query, (std::multimap<std::string, std::string>{{"dbBranch", "main"}}));
  }
}

// The method is refused before a connection is made, with a plain error and not an HttpError, so
// callers can tell it from a transport failure. The message shows the upper-cased name, which is
// why "trace" is reported as TRACE.
TEST_F(APIClientTest, UnsupportedMethodNeverReachesTheServer) {
  const std::pair<const char*, const char*> rows[] = {
      {"TRACE", "unsupported HTTP method: TRACE"},
      {"trace", "unsupported HTTP method: TRACE"},
      {"HEAD", "unsupported HTTP method: HEAD"},
      {"OPTIONS", "unsupported HTTP method: OPTIONS"},
  };
  RecordingServer server;
  auto client = NewAPIClient(Options(server.BaseURL()));
  for (const auto& [method, want] : rows) {
    SCOPED_TRACE(method);
    RawRequest req;
    req.Method = method;
    req.Path = "/v1/items";
    req.Body = SampleBody();
    HttpResult r = client->DoRawRequest(req);
    EXPECT_EQ(r.err.Text(), want);
    EXPECT_EQ(r.err.As<HttpError>(), nullptr);
    EXPECT_EQ(r.response, nullptr);
  }
  // Checked once after the loop: the rows share one server, so a connection opened by one of them
  // makes this fail.
  EXPECT_EQ(server.raw.Accepted(), 0);
  EXPECT_EQ(server.cap->Count(), 0u);
}

// Built-in "X-Trevix-BizSource", then APIClientOptions::Headers, then Env as
// "x-qz-env", then the request's own headers: each later one wins, and one
// value goes out per name whatever the letter case each spells it in.
TEST_F(APIClientTest, HeaderPrecedence) {
  struct Row {
    const char* name;
    // nullopt leaves the option unset, which is the state of a client that was given no headers.
    std::optional<HeaderMap> options;
    std::string env;
    std::optional<HeaderMap> request;
    // Values of X-Trevix-BizSource, x-qz-env and X-Team as received.
    const char* source;
    const char* qz_env;
    const char* team;
  };
  // In the last row the options give "opt", Env gives "staging" and the request gives "req" in
  // other letter cases; "req" must come out for each of the three names.
  const Row rows[] = {
      {"built-in only", std::nullopt, "", std::nullopt, "quilox", "<absent>", "<absent>"},
      {"options add and override", HeaderMap{{"X-Trevix-BizSource", "opt"}, {"X-Team", "opt"}}, "",
       std::nullopt, "opt", "<absent>", "opt"},
      {"options override in lower case", HeaderMap{{"x-trevix-bizsource", "opt"}}, "", std::nullopt,
       "opt", "<absent>", "<absent>"},
      {"options header x-qz-env without Env", HeaderMap{{"X-Qz-Env", "opt"}}, "", std::nullopt,
       "quilox", "opt", "<absent>"},
      {"Env", std::nullopt, "staging", std::nullopt, "quilox", "staging", "<absent>"},
      {"Env over the options header", HeaderMap{{"x-qz-env", "opt"}}, "staging", std::nullopt,
       "quilox", "staging", "<absent>"},
      {"Env over the options header in another case", HeaderMap{{"X-QZ-ENV", "opt"}}, "staging",
       std::nullopt, "quilox", "staging", "<absent>"},
      {"request over everything", HeaderMap{{"X-Trevix-BizSource", "opt"}, {"X-Team", "opt"}},
       "staging", HeaderMap{{"x-trevix-bizsource", "req"}, {"X-QZ-ENV", "req"}, {"x-team", "req"}},
       "req", "req", "req"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RecordingServer server;
    APIClientOptions o = Options(server.BaseURL());
    o.Headers = row.options;
    o.Env = row.env;
    auto client = NewAPIClient(o);
    RawRequest req;
    req.Path = "/v1/items";
    req.Headers = row.request;
    HttpResult r = client->DoRawRequest(req);
    ASSERT_TRUE(r.err.ok()) << r.err.Text();
    const auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 1u);
    // Header() returns "<2 values>" for a repeated name, so these three checks also fail when an
    // overridden value is sent next to the winning one.
    EXPECT_EQ(seen[0].Header("X-Trevix-BizSource"), row.source);
    EXPECT_EQ(seen[0].Header("x-qz-env"), row.qz_env);
    EXPECT_EQ(seen[0].Header("X-Team"), row.team);
  }
}

// An options header replaces the built-in one in any letter case, also in a
// spelling that sorts before the built-in "X-Trevix-BizSource".
TEST_F(APIClientTest, OptionsHeaderOverridesTheBuiltInInAnyLetterCase) {
  for (const char* name : {"X-TREVIX-BIZSOURCE", "X-TREVIX-BizSource", "X-Trevix-BIZSOURCE"}) {
    SCOPED_TRACE(name);
    RecordingServer server;
    APIClientOptions o = Options(server.BaseURL());
    o.Headers = HeaderMap{{name, "opt"}};
    auto client = NewAPIClient(o);
    HttpResult r = client->DoRawRequest(Request("GET", "/v1/items"));
    ASSERT_TRUE(r.err.ok()) << r.err.Text();
    const auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Header("X-Trevix-BizSource"), "opt");
  }
}

// Default "dbBranch=main", then APIClientOptions::QueryParams, then the
// request's Params: each later one wins.
TEST_F(APIClientTest, QueryParameterPrecedence) {
  using Query = std::multimap<std::string, std::string>;
  struct Row {
    const char* name;
    std::optional<ParamMap> options;
    std::optional<ParamMap> request;
    Query want;
  };
  // In the last row the options' "dev" beats the default "main", the request's "req" beats the
  // options' "opt" for shared, page is added, and team stays because the request does not name it.
  const Row rows[] = {
      {"default only", std::nullopt, std::nullopt, Query{{"dbBranch", "main"}}},
      {"options override and add", ParamMap{{"dbBranch", "dev"}, {"team", "a"}}, std::nullopt,
       Query{{"dbBranch", "dev"}, {"team", "a"}}},
      {"request overrides the default", std::nullopt, ParamMap{{"dbBranch", "feature"}},
       Query{{"dbBranch", "feature"}}},
      {"request over options", ParamMap{{"dbBranch", "dev"}, {"shared", "opt"}, {"team", "a"}},
       ParamMap{{"shared", "req"}, {"page", "2"}},
       Query{{"dbBranch", "dev"}, {"page", "2"}, {"shared", "req"}, {"team", "a"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RecordingServer server;
    APIClientOptions o = Options(server.BaseURL());
    o.QueryParams = row.options;
    auto client = NewAPIClient(o);
    RawRequest req;
    req.Method = "GET";
    req.Path = "/v1/items";
    req.Params = row.request;
    HttpResult r = client->DoRawRequest(req);
    ASSERT_TRUE(r.err.ok()) << r.err.Text();
    const auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, std::string(kBasePath) + "/v1/items");
    // The whole query is compared, so a default sent along with its override, as in
    // dbBranch=main&dbBranch=dev, fails as an extra entry.
    EXPECT_EQ(seen[0].query, row.want);
  }
}

// A request's own headers and parameters are its own: the next request of
// the same client goes out with the defaults again.
TEST_F(APIClientTest, PerRequestValuesDoNotStick) {
  RecordingServer server;
  APIClientOptions o = Options(server.BaseURL());
  // Env is set so that the second request has two kinds of default to get back: the built-in
  // header and the one derived from Env.
  o.Env = "staging";
  auto client = NewAPIClient(o);
  RawRequest first;
  first.Path = "/v1/a";
  first.Params = ParamMap{{"dbBranch", "feature"}, {"page", "2"}};
  first.Headers = HeaderMap{{"X-Trevix-BizSource", "req"}, {"x-qz-env", "req"}};
  ASSERT_TRUE(client->DoRawRequest(first).err.ok());
  RawRequest second;
  second.Path = "/v1/b";
  ASSERT_TRUE(client->DoRawRequest(second).err.ok());

  const auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].query,
            (std::multimap<std::string, std::string>{{"dbBranch", "feature"}, {"page", "2"}}));
  EXPECT_EQ(seen[0].Header("X-Trevix-BizSource"), "req");
  EXPECT_EQ(seen[1].query, (std::multimap<std::string, std::string>{{"dbBranch", "main"}}));
  EXPECT_EQ(seen[1].Header("X-Trevix-BizSource"), "quilox");
  EXPECT_EQ(seen[1].Header("x-qz-env"), "staging");
}

// The bearer token is signed with the configured secret over the configured
// access key and claims; the environment holds other keys, and a request's
// own Authorization or x-api-key header does not replace them.
TEST_F(APIClientTest, EveryRequestIsSignedWithTheConfiguredKeys) {
  RecordingServer server;
  auto client = NewAPIClient(Options(server.BaseURL()));
  // The last row tries to replace both credentials, in other letter cases than the client uses, so
  // a merge by exact spelling would be noticed.
  const std::pair<const char*, std::optional<HeaderMap>> rows[] = {
      {"GET", std::nullopt},
      {"POST", std::nullopt},
      {"DELETE", HeaderMap{{"authorization", "Bearer forged"}, {"X-API-KEY", "forged"}}},
  };
  for (const auto& [method, headers] : rows) {
    RawRequest req;
    req.Method = method;
    req.Path = "/v1/items";
    req.Headers = headers;
    HttpResult r = client->DoRawRequest(req);
    ASSERT_TRUE(r.err.ok()) << method << ": " << r.err.Text();
  }
  const auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 3u);
  for (const Seen& s : seen) {
    SCOPED_TRACE(s.method);
    // A single value equal to the configured key also proves that the forged header was not sent
    // beside it.
    EXPECT_EQ(s.Header("x-api-key"), kAccessKey);
    const std::string auth = s.Header("Authorization");
    ASSERT_EQ(auth.rfind("Bearer ", 0), 0u) << auth;
    // The first 7 characters are "Bearer "; the rest is the token. It is checked against the
    // configured secret, so one signed with the secret from the environment does not pass.
    const auto t = authtest::CheckToken(auth.substr(7), authtest::kSecret);
    EXPECT_EQ(t.claims["access_key"], kAccessKey);
    EXPECT_EQ(t.claims["app_id"], "app-7");
    EXPECT_EQ(t.claims["tenant_id"], 7);
  }
}

// A server that never answers: the client's or the request's own time limit
// ends the request as a transport failure. The other limit is an hour, so a
// limit that is not applied shows as a hang stopped by the test's timeout.
TEST_F(APIClientTest, TimeLimitsOfTheClientAndTheRequest) {
  struct Row {
    const char* name;
    std::chrono::nanoseconds client;
    // Zero means that the request has no limit of its own, so the client's 300 ms must end it. In
    // the second row the shorter limit of the request has to win over the client's hour.
    std::chrono::nanoseconds request;
  };
  const Row rows[] = {
      {"client limit", 300ms, 0ns},
      {"request limit below the client's", 1h, 300ms},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RawServer server(scripts::NeverAnswer());
    APIClientOptions o = Options(server.URL());
    o.Timeout = row.client;
    auto client = NewAPIClient(o);
    RawRequest req;
    req.Path = "/v1/items";
    req.Timeout = row.request;
    HttpResult r = client->DoRawRequest(req);
    EXPECT_EQ(r.response, nullptr);
    // The error has to answer both questions a caller may ask: whether a deadline passed, and what
    // kind of HttpError it is. The null check stops the test before Kind is read.
    EXPECT_TRUE(r.err.Is(ErrDeadlineExceeded())) << r.err.Text();
    ASSERT_NE(r.err.As<HttpError>(), nullptr) << r.err.Text();
    EXPECT_EQ(r.err.As<HttpError>()->Kind, FailureKind::kTimeout);
  }
}

// When the body of a response cannot be buffered, that failure is the
// result's error, even where the status had brought an HttpError; the
// response stays.
TEST_F(APIClientTest, BufferingFailureReplacesTheHttpError) {
  struct Row {
    const char* name;
    RawServer::Handler server;
    int status;
    // Just a prefix, because the cause that follows a broken connection is not pinned here. The
    // row about the size limit gives the full text.
    std::string want_prefix;  // of the error text
  };
  const Row rows[] = {
      {"500 whose body breaks off",
       [](testsupport::RawConnection& c) {
         if (c.ReadRequest().empty()) return;
         // Declares 100 bytes but sends the 7 of "partial"; the Close() after it makes the body
         // end early. The log id header is there to show that no trace line is written for it.
         c.Write(
             "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 100\r\n"
             "X-Qz-Logid: broken\r\n\r\npartial");
         c.Close();
       },
       500, "buffer response body: "},
      {"200 whose body breaks off", scripts::ShortBody(100, "partial"), 200,
       "buffer response body: "},
      {"500 over the limit without a declared length",
       scripts::Respond("HTTP/1.1 500 Internal Server Error\r\nTransfer-Encoding: chunked\r\n\r\n"
                        "11\r\n0123456789abcdefg\r\n0\r\n\r\n"),
       500, "buffer response body: body exceeds the limit of 16 bytes"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RawServer server(row.server);
    APIClientOptions o = Options(server.URL());
    // The chunk size "11" in the last row is hexadecimal, so that body has 17 bytes, one over this
    // limit. No Content-Length announces it, so the excess shows only while the body is being
    // read.
    o.MaxBodySize = 16;
    auto client = NewAPIClient(o);
    RawRequest req;
    req.Path = "/v1/items";
    StderrCapture err;
    HttpResult r = client->DoRawRequest(req);
    // The failure comes before the trace line, so the log id is not shown.
    EXPECT_EQ(err.Text(), "");
    ASSERT_NE(r.response, nullptr) << r.err.Text();
    EXPECT_EQ(r.response->StatusCode, row.status);
    ASSERT_FALSE(r.err.ok());
    EXPECT_EQ(r.err.Text().rfind(row.want_prefix, 0), 0u) << r.err.Text();
    // The error must be longer than the bare prefix, so a cause has to follow it.
    EXPECT_GT(r.err.Text().size(), std::string("buffer response body: ").size()) << r.err.Text();
    // Even for a status of 500 no HttpError may be found in the error: the buffering failure takes
    // its place and does not wrap it. The status can still be read from the response.
    EXPECT_EQ(r.err.As<HttpError>(), nullptr) << r.err.Text();
  }
}

// The limit is inclusive: 16 bytes pass and 17 fail. Both bodies declare their true length, so
// this covers the announced size, where the chunked row of the test before covers the unannounced
// one.
TEST_F(APIClientTest, BodyAtTheLimitIsBufferedAndOneMoreByteIsNot) {
  const std::pair<std::string, std::string> rows[] = {
      {"0123456789abcdef", ""},
      {"0123456789abcdefg", "buffer response body: body exceeds the limit of 16 bytes"},
  };
  for (const auto& [body, want_err] : rows) {
    SCOPED_TRACE(body);
    RawServer server(scripts::Respond(
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
    APIClientOptions o = Options(server.URL());
    o.MaxBodySize = 16;
    // The body is read after this statement has ended, so it has to be in the response by then and
    // not still on its way from the connection.
    HttpResult r = NewAPIClient(o)->DoRawRequest(Request("GET", "/v1/items"));
    ASSERT_NE(r.response, nullptr) << r.err.Text();
    EXPECT_EQ(r.err.Text(), want_err);
    if (want_err.empty()) {
      EXPECT_EQ(BodyOf(r), body);
    }
  }
}

// A request that never got a response is an HttpError with status 0, and
// nothing is written on stderr.
TEST_F(APIClientTest, TransportFailurePassesThroughWithoutATraceLine) {
  RefusingPort port;
  auto client = NewAPIClient(Options(port.URL()));
  StderrCapture err;
  HttpResult r = client->DoRawRequest(Request("POST", "/v1/items"));
  EXPECT_EQ(r.response, nullptr);
  const HttpError* he = r.err.As<HttpError>();
  ASSERT_NE(he, nullptr) << r.err.Text();
  EXPECT_EQ(he->StatusCode, 0);
  // A status of 0 says only that no response came, so the message has to carry the reason.
  EXPECT_FALSE(he->Message.empty());
  EXPECT_EQ(r.err.Text().rfind("HttpError: ", 0), 0u) << r.err.Text();
  EXPECT_EQ(err.Text(), "");
}

// The rules behind the rows: a log id is traced with or without debug mode and for errors too,
// while the request id and the response body need debug mode, and the body also needs a status of
// 400 or more. The 399 and 400 rows pin that edge. A tab or newline in the body is written as \t
// or \n, which keeps the response on one line.
TEST_F(APIClientTest, TraceLines) {
  const std::string path = std::string(kBasePath) + "/v1/items";
  struct Row {
    const char* name;
    bool debug;
    const char* method;
    std::string response;
    std::string want;  // stderr without the debug dump
  };
  const Row rows[] = {
      {"logid", false, "post",
       "HTTP/1.1 200 OK\r\nX-Qz-Logid: abc\r\nX-Request-Id: rid-1\r\nContent-Length: 2\r\n\r\nok",
       "[logid] POST " + path + " -> abc\n"},
      {"no logid", false, "POST", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", ""},
      {"error status outside debug mode", false, "GET",
       "HTTP/1.1 500 Internal Server Error\r\nX-Qz-Logid: abc\r\nContent-Length: 4\r\n\r\nboom",
       "[logid] GET " + path + " -> abc\n"},
      {"debug, success", true, "GET",
       "HTTP/1.1 200 OK\r\nX-Qz-Logid: abc\r\nX-Request-Id: rid-1\r\nContent-Length: 2\r\n\r\nok",
       "[logid] GET " + path + " -> abc\n[request-id] GET " + path + " -> rid-1\n"},
      {"debug, error status", true, "delete",
       "HTTP/1.1 404 Not Found\r\nX-Qz-Logid: abc\r\nX-Request-Id: rid-2\r\n"
       "Content-Length: 12\r\n\r\nno\tsuch\nitem",
       "[logid] DELETE " + path + " -> abc\n[request-id] DELETE " + path +
           " -> rid-2\n[debug response 404] no\\tsuch\\nitem\n"},
      {"debug, the lowest error status", true, "POST",
       "HTTP/1.1 400 Bad Request\r\nContent-Length: 3\r\n\r\nbad", "[debug response 400] bad\n"},
      {"debug, the highest success status", true, "POST",
       "HTTP/1.1 399 Whatever\r\nContent-Length: 2\r\n\r\nok", ""},
      {"debug, error status without ids", true, "PUT",
       "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n", "[debug response 503] \n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RawServer server(scripts::Respond(row.response));
    APIClientOptions o = Options(server.URL() + kBasePath);
    o.Debug = row.debug;
    auto client = NewAPIClient(o);
    RawRequest req;
    req.Method = row.method;
    req.Path = "/v1/items";
    req.Params = ParamMap{{"page", "2"}};  // not part of the path shown
    StderrCapture err;
    HttpResult r = client->DoRawRequest(req);
    // Checks the response and not the error, because several rows answer with an error status,
    // which brings an error along with the response.
    ASSERT_NE(r.response, nullptr) << r.err.Text();
    const std::string text = err.Text();
    EXPECT_EQ(WithoutDumps(text), row.want) << text;
    // WithoutDumps hides whether a dump was there at all, so its presence is checked apart: it
    // must appear exactly when debug mode is on.
    EXPECT_EQ(text.find("[debug curl]") != std::string::npos, row.debug) << text;
  }
}

// An error page that echoes the request's Authorization header is shown in
// debug mode with the token masked.
TEST_F(APIClientTest, DebugResponseMasksAnEchoedToken) {
  testsupport::TestHttpServer server;
  server.server().Post(".*", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 401;
    // The header is echoed in two places, since the request id line and the response line are
    // written separately and both have to mask it.
    res.set_header("X-Request-Id", req.get_header_value("Authorization"));
    res.set_content("rejected: " + req.get_header_value("Authorization"), "text/plain");
  });
  server.Start();
  APIClientOptions o = Options(server.URL());
  o.Debug = true;
  auto client = NewAPIClient(o);
  StderrCapture err;
  HttpResult r = client->DoRawRequest(Request("", "/v1/items"));
  ASSERT_NE(r.response, nullptr) << r.err.Text();
  ASSERT_EQ(r.response->StatusCode, 401);
  // The token is taken from the response the caller gets, which is not masked: masking applies to
  // the diagnostic text alone.
  const std::string token = BodyOf(r).substr(std::string("rejected: Bearer ").size());
  ASSERT_GT(token.size(), 20u);
  const std::string text = err.Text();
  EXPECT_EQ(WithoutDumps(text),
            "[request-id] POST /v1/items -> Bearer ********\n"
            "[debug response 401] rejected: Bearer ********\n");
  // Searches the full text, with the dump that WithoutDumps removed for the comparison above. The
  // length check before it makes sure that the string looked for is a real token.
  EXPECT_EQ(text.find(token), std::string::npos) << text;
}

// The dump is a shell command: every value in single quotes with each ' as
// '\'', the credentials masked, and the body that is dumped still sent.
TEST_F(APIClientTest, DebugDumpQuotesAndMasks) {
  const json::Value body(json::Value::Object{{"note", "it's"}});
  const std::pair<const char*, std::map<std::string, std::string>> rows[] = {
      {"Debug option", {}},
      {"DEBUG variable", {{"DEBUG", "1"}}},
  };
  for (const auto& [name, env] : rows) {
    SCOPED_TRACE(name);
    ScopedEnv scoped(env);
    RecordingServer server;
    APIClientOptions o = Options(server.BaseURL());
    // Exactly one switch is on in each row: the option when the row sets no variable, otherwise
    // DEBUG=1 alone.
    o.Debug = env.empty();
    auto client = NewAPIClient(o);
    RawRequest req;
    req.Path = "/v1/items";
    req.Params = ParamMap{{"q", "a'b"}};
    req.Headers = HeaderMap{
        {"X-Quote", "a'b"}, {"Cookie", "session=c00kie"}, {"proxy-authorization", "Basic cHc="}};
    req.Body = body;
    StderrCapture err;
    HttpResult r = client->DoRawRequest(req);
    ASSERT_TRUE(r.err.ok()) << r.err.Text();
    const std::string text = err.Text();

    // Headers come in byte order, so the lower-case names follow the upper-case ones. In X-Quote
    // the value a'b is written by closing the quotes, adding \' and opening them again. In the URL
    // the quote is percent-encoded as %27 and needs no such step. The blank line at the end is the
    // mark WithoutDumps looks for.
    const std::string want = "[debug curl]\ncurl -X POST '" + server.BaseURL() +
                             "/v1/items?dbBranch=main&q=a%27b' \\\n"
                             "  -H 'Authorization: ********' \\\n"
                             "  -H 'Content-Type: application/json' \\\n"
                             "  -H 'Cookie: ********' \\\n"
                             "  -H 'X-Quote: a'\\''b' \\\n"
                             "  -H 'X-Trevix-BizSource: quilox' \\\n"
                             "  -H 'proxy-authorization: ********' \\\n"
                             "  -H 'x-api-key: ********' \\\n"
                             "  -d '{\"note\":\"it'\\''s\"}'\n\n";
    EXPECT_EQ(text, want);

    const auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 1u);
    // The body and the X-Quote header arrive without shell quoting: escaping and masking change
    // the dump, not the request.
    EXPECT_EQ(seen[0].body, R"({"note":"it's"})");
    EXPECT_EQ(seen[0].Header("X-Quote"), "a'b");
    const std::string token = seen[0].Header("Authorization").substr(7);
    ASSERT_GT(token.size(), 20u);
    EXPECT_EQ(text.find(token), std::string::npos);
    EXPECT_EQ(text.find(kAccessKey), std::string::npos);
    EXPECT_EQ(text.find("c00kie"), std::string::npos);
  }
}

// Without a base URL in the options the client takes the environment's
// while it is built; the dump shows that address, which the request went to.
TEST_F(APIClientTest, DebugDumpShowsTheBaseURLTakenFromTheEnvironment) {
  // The server comes first because the variable needs its address, and the variable has to be set
  // before the client is built.
  RecordingServer server;
  ScopedEnv env({{"ZANTH_AUTHN_INNERAPI_DOMAIN", server.BaseURL()}});
  APIClientOptions o = Options("");
  o.Debug = true;
  std::string dump;
  // Other lines may come through the same sink, so only the dump is kept. Assigning copies the
  // text, and the string does not depend on the view after the call.
  o.Log = [&dump](std::string_view text) {
    if (text.rfind("[debug curl]", 0) == 0) dump = text;
  };
  auto client = NewAPIClient(o);
  HttpResult r = client->DoRawRequest(Request("GET", "/v1/items"));
  ASSERT_TRUE(r.err.ok()) << r.err.Text();
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(
      dump.rfind("[debug curl]\ncurl -X GET '" + server.BaseURL() + "/v1/items?dbBranch=main'", 0),
      0u)
      << dump;
}

// A request's own context ends it like the caller's context ends an
// HttpClient request, and its PlatformAuth is signed over the client's claims.
TEST_F(APIClientTest, RequestsCarryAContextAndAnIdentity) {
  RecordingServer server;
  auto client = NewAPIClient(Options(server.BaseURL()));

  // Canceled before the call, so the result does not depend on timing and the server must see no
  // request at all.
  const Context canceled = Context::Background().WithCancel();
  canceled.Cancel();
  HttpResult r = client->DoRawRequest(canceled, Request("GET", "/v1/items"));
  EXPECT_EQ(r.response, nullptr);
  EXPECT_EQ(KindOf(r.err), FailureKind::kCanceled) << r.err.Text();
  EXPECT_TRUE(r.err.Is(ErrCanceled())) << r.err.Text();
  EXPECT_TRUE(server.Requests().empty());

  RawRequest as = Request("GET", "/v1/items");
  as.PlatformAuth = std::make_shared<PlatformClaims>(PlatformClaims{0, "user-9", "", "", ""});
  r = client->DoRawRequest(Context::Background().WithTimeout(5s), as);
  ASSERT_TRUE(r.err.ok()) << r.err.Text();
  const auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  const auto t = authtest::CheckToken(seen[0].Header("Authorization").substr(7), authtest::kSecret);
  // The request's tenant 0 wins over the client's 7, so zero counts as a given value here, while
  // app_id still comes from the client's options.
  EXPECT_EQ(t.claims["tenant_id"], 0);
  EXPECT_EQ(t.claims["user_id"], "user-9");
  EXPECT_EQ(t.claims["app_id"], "app-7");
}

// With a sink of its own, the client writes nothing to stderr: every line
// and the debug dump reach the sink, each in one call.
TEST_F(APIClientTest, DiagnosticLinesGoToTheCallersSink) {
  RawServer server(
      scripts::Respond("HTTP/1.1 404 Not Found\r\nX-Qz-Logid: abc\r\nX-Request-Id: rid-1\r\n"
                       "Content-Length: 2\r\n\r\nno"));
  // The sink captures mu and lines by reference. They are declared before the client and so
  // outlive it, which they must for as long as it may log.
  std::mutex mu;
  std::vector<std::string> lines;
  APIClientOptions o = Options(server.URL() + kBasePath);
  o.Debug = true;
  o.Log = [&](std::string_view text) {
    std::lock_guard lock(mu);
    lines.emplace_back(text);
  };
  auto client = NewAPIClient(o);
  StderrCapture err;
  HttpResult r = client->DoRawRequest(Request("GET", "/v1/items"));
  ASSERT_NE(r.response, nullptr) << r.err.Text();
  EXPECT_EQ(err.Text(), "");
  const std::string path = std::string(kBasePath) + "/v1/items";
  // Four calls in a fixed order: the dump, the log id, the request id and the error body. Joining
  // two of them in one call or splitting the dump changes the count.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].rfind("[debug curl]\ncurl -X GET '", 0), 0u) << lines[0];
  EXPECT_EQ(lines[0].substr(lines[0].size() - 2), "\n\n");
  EXPECT_EQ(lines[1], "[logid] GET " + path + " -> abc\n");
  EXPECT_EQ(lines[2], "[request-id] GET " + path + " -> rid-1\n");
  EXPECT_EQ(lines[3], "[debug response 404] no\n");
}

}  // namespace

namespace {

// The envelope keeps "data" byte for byte, for the caller's own second decode.
TEST(APIResponseDecode, DataKeepsItsBytesAsTheyCame) {
  struct Row {
    std::string body;
    std::string want_data;
  };
  const Row rows[] = {
      {R"({"status_code":"0","data": { "apiKey" : "k\u00e9" ,"n":[1.50, 1e400] } })",
       R"({ "apiKey" : "k\u00e9" ,"n":[1.50, 1e400] })"},
      {R"({"data":null})", "null"},
      {R"({"status_code":"0"})", ""},
  };
  for (const Row& row : rows) {
    // A new envelope for each row, so that the empty Data expected last cannot be hidden by a
    // value left from the row before.
    api::APIResponse envelope;
    EXPECT_FALSE(api::APIResponse::Decode(row.body, &envelope)) << row.body;
    EXPECT_EQ(envelope.Data, row.want_data) << row.body;
  }
}

}  // namespace
