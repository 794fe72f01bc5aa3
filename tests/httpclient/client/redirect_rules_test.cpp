// Which headers follow a redirect, decided for each hop of a chain.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client/redirect_chain.h"
#include "client/redirects.h"
#include "endpoint_of.h"
#include "httpclient/http_error.h"
#include "message/headers.h"

namespace {

using namespace httpclient;
using httpclient_test::EndpointFor;

// A failed parse is recorded with EXPECT, which does not stop the test, so the caller goes on with
// whatever value the result holds. The address in the message tells which input was at fault.
URL Parse(const std::string& s) {
  Result<URL> u = ParseURL(s);
  EXPECT_TRUE(u.err.ok()) << s;
  return u.value;
}

TEST(RedirectRules, CredentialsGoOnlyToTheirHostAndItsSubdomainsOnTheSamePort) {
  struct Row {
    const char* initial;
    const char* from;
    const char* dest;
    bool keeps;
  };
  const Row rows[] = {
      {"http://a.example/x", "http://a.example/x", "http://a.example/y", true},
      {"http://a.example/x", "http://a.example/x", "http://a.example:80/y", true},
      {"http://A.Example/x", "http://A.Example/x", "http://a.example/y", true},
      {"http://a.example/x", "http://a.example/x", "http://sub.a.example/y", true},
      {"http://a.example/x", "http://a.example/x", "http://a.example:8080/y", false},
      {"http://a.example/x", "http://a.example/x", "http://b.example/y", false},
      {"http://a.example/x", "http://a.example/x", "http://evila.example/y", false},
      {"http://a.example/x", "http://a.example/x", "http://a.example.evil/y", false},
      {"https://a.example/x", "https://a.example/x", "https://a.example/y", true},
      // Down from https to http, whatever the host and port.
      {"https://a.example/x", "https://a.example/x", "http://a.example:443/y", false},
      {"https://a.example:8443/x", "https://a.example:8443/x", "http://a.example:8443/y", false},
      {"http://a.example:8443/x", "https://a.example:8443/x", "http://a.example:8443/y", false},
      {"http://a.example:8443/x", "http://a.example:8443/x", "https://a.example:8443/y", true},
      // Hosts and ports as they are connected to.
      {"http://a.example/x", "http://a.example/x", "http://a.example:080/y", true},
      {"http://a.example:8080/x", "http://a.example:8080/x", "http://a.example:08080/y", true},
      {"http://a.example./x", "http://a.example./x", "http://A.EXAMPLE/y", true},
      {"http://127.0.0.1:8080/x", "http://127.0.0.1:8080/x", "http://127.1:8080/y", true},
      {"http://10.1.2.3/x", "http://10.1.2.3/x", "http://167838211/y", true},
      {"http://[::1]:8080/x", "http://[::1]:8080/x", "http://[0:0::1]:8080/y", true},
      // An address has no subdomains; a zone id is no part of a name.
      {"http://127.0.0.1:8080/x", "http://127.0.0.1:8080/x", "http://[::1%25.127.0.0.1]:8080/y",
       false},
      {"https://127.0.0.1:8443/x", "https://127.0.0.1:8443/x", "https://[::1%25.127.0.0.1]:8443/y",
       false},
      {"http://127.0.0.1:8080/x", "http://127.0.0.1:8080/x", "http://a.127.0.0.1:8080/y", false},
      {"http://a.example/x", "http://a.example/x", "http://[::1%25.a.example]/y", false},
      {"http://[::1]/x", "http://[::1]/x", "http://[::1%25lo]/y", false},
      {"http://[fe80::1%25eth0]/x", "http://[fe80::1%25eth0]/x", "http://[fe80::1%25eth1]/y",
       false},
      {"http://[fe80::1%25eth0]/x", "http://[fe80::1%25eth0]/x", "http://[FE80::1%25eth0]/y", true},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(KeepsCredentials(EndpointFor(r.initial), EndpointFor(r.from), EndpointFor(r.dest)),
              r.keeps)
        << r.initial << " ... " << r.from << " -> " << r.dest;
  }
}

TEST(RedirectRules, RefererIsThePreviousAddressButNeverLeavesHttps) {
  struct Row {
    const char* from;
    const char* to;
    const char* referer;
  };
  const Row rows[] = {
      {"http://u:pw@a.example/x?q=1#frag", "http://b.example/y", "http://a.example/x?q=1"},
      {"https://a.example/x", "https://b.example/y", "https://a.example/x"},
      {"http://a.example/x", "https://a.example/y", "http://a.example/x"},
      {"https://a.example/x", "http://a.example/y", ""},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Referer(Parse(r.from), Parse(r.to)), r.referer) << r.from << " -> " << r.to;
  }
}

// The one list that both the redirect rule and the debug dump use.
TEST(RedirectRules, CredentialHeadersInAnyLetterCase) {
  for (const char* name :
       {"Authorization", "authorization", "Proxy-Authorization", "PROXY-AUTHORIZATION", "x-api-key",
        "X-Api-Key", "X-API-KEY", "Cookie", "cookie2", "WWW-Authenticate"}) {
    EXPECT_TRUE(IsCredentialHeader(name)) << name;
  }
  // X-Api-Keys and Authorization2 are a listed name plus one character, so matching by prefix
  // instead of by whole name would fail here.
  for (const char* name : {"X-Trace", "X-Api-Keys", "Authorization2", "Referer"}) {
    EXPECT_FALSE(IsCredentialHeader(name)) << name;
  }
}

// The same text is parsed twice, by Parse and by ParseForCurl, and SetAddress receives the text
// with both results so that they describe one address.
TransportRequest Request(const std::string& method, const std::string& url,
                         HeaderFields headers = {}) {
  TransportRequest r;
  r.method = method;
  r.SetAddress(url, Parse(url), ParseForCurl(url));
  r.headers = std::move(headers);
  return r;
}

// 301, 302 and 303 turn the method into GET and drop the body, except that HEAD stays HEAD; 307
// and 308 repeat both method and body.
TEST(RedirectPolicy, MethodAndBodyPerStatus) {
  struct Row {
    const char* method;
    int code;
    const char* next_method;
    bool keeps_body;
  };
  const Row rows[] = {
      {"POST", 301, "GET", false},   {"POST", 302, "GET", false}, {"PUT", 303, "GET", false},
      {"DELETE", 302, "GET", false}, {"GET", 301, "GET", false},  {"HEAD", 303, "HEAD", false},
      {"POST", 307, "POST", true},   {"PUT", 308, "PUT", true},   {"PATCH", 307, "PATCH", true},
  };
  for (const Row& r : rows) {
    TransportRequest first = Request(r.method, "http://a.example/x");
    first.body_owner = std::make_shared<std::string>("payload");
    // The cast must name the type that make_shared created above, since static_pointer_cast checks
    // nothing at run time. Taking the body from the owner's string keeps the two fields in
    // agreement.
    first.body = *std::static_pointer_cast<const std::string>(first.body_owner);
    RedirectPolicy policy(first, first.headers, false);
    const RedirectPolicy::Step step = policy.Next(first, r.code, "/y");
    ASSERT_EQ(step.action, RedirectPolicy::Step::kFollow) << r.method << " " << r.code;
    EXPECT_EQ(step.next.method, r.next_method) << r.method << " " << r.code;
    EXPECT_EQ(step.next.url, "http://a.example/y");
    // Owner and body have to change together: after a 303 the owner is null and the body empty,
    // after a 307 both are still there.
    EXPECT_EQ(step.next.body_owner != nullptr, r.keeps_body) << r.method << " " << r.code;
    EXPECT_EQ(step.next.body, r.keeps_body ? "payload" : "") << r.method << " " << r.code;
  }
}

// A status in the 3xx range is not enough: 300, 304 and 305 end the chain even with a location
// given.
TEST(RedirectPolicy, AnswersThatAreNotRedirectsAreFinal) {
  const TransportRequest first = Request("GET", "http://a.example/x");
  for (int code : {200, 204, 300, 304, 305, 404}) {
    RedirectPolicy policy(first, first.headers, false);
    EXPECT_EQ(policy.Next(first, code, "/y").action, RedirectPolicy::Step::kFinal) << code;
  }
  RedirectPolicy policy(first, first.headers, false);
  // A redirect status with an empty location has nowhere to go, so the answer itself is final.
  EXPECT_EQ(policy.Next(first, 302, "").action, RedirectPolicy::Step::kFinal);
}

// The chain runs from a.example to b.example and back, through one policy object. The policy was
// built with the first request's headers, Authorization included, and must still not restore it
// when the chain returns to the initial host.
TEST(RedirectPolicy, CredentialsOnceDroppedStayDropped) {
  const TransportRequest first =
      Request("GET", "http://a.example/x", {{"Authorization", "Bearer t"}, {"X-Trace", "1"}});
  RedirectPolicy policy(first, first.headers, false);
  RedirectPolicy::Step away = policy.Next(first, 302, "http://b.example/y");
  ASSERT_EQ(away.action, RedirectPolicy::Step::kFollow);
  const HeaderFields expected_away = {{"X-Trace", "1"}, {"Referer", "http://a.example/x"}};
  EXPECT_EQ(away.next.headers, expected_away);
  RedirectPolicy::Step back = policy.Next(away.next, 302, "http://a.example/z");
  ASSERT_EQ(back.action, RedirectPolicy::Step::kFollow);
  // The Referer of the first hop is replaced, not joined by a second one, and X-Trace survives
  // both hops.
  const HeaderFields expected_back = {{"X-Trace", "1"}, {"Referer", "http://b.example/y"}};
  EXPECT_EQ(back.next.headers, expected_back);
}

TEST(RedirectPolicy, RefusedDowngradeAndUnreadableLocationFail) {
  const TransportRequest first = Request("GET", "https://a.example/x");
  // The third argument decides whether a step from https to http is refused; the same redirect is
  // followed below with false.
  RedirectPolicy refusing(first, first.headers, true);
  RedirectPolicy::Step down = refusing.Next(first, 301, "http://a.example/y");
  ASSERT_EQ(down.action, RedirectPolicy::Step::kFail);
  EXPECT_EQ(down.err.Text(), "refused redirect from https to http");
  EXPECT_EQ(KindOf(down.err), FailureKind::kRedirectLimit);
  // A refused redirect reports the address it would have gone to, whereas an unreadable location,
  // as tested below, reports the address of the request that was answered.
  EXPECT_EQ(down.url, "http://a.example/y");

  RedirectPolicy allowing(first, first.headers, false);
  EXPECT_EQ(allowing.Next(first, 301, "http://a.example/y").action, RedirectPolicy::Step::kFollow);

  RedirectPolicy policy(first, first.headers, false);
  // The bracket of the IPv6 address is never closed, so the location cannot be parsed.
  RedirectPolicy::Step bad = policy.Next(first, 302, "http://[::1/");
  ASSERT_EQ(bad.action, RedirectPolicy::Step::kFail);
  EXPECT_EQ(KindOf(bad.err), FailureKind::kProtocol);
  EXPECT_EQ(bad.url, "https://a.example/x");
}

TEST(RedirectPolicy, TheTenthRequestMayNotRedirect) {
  const TransportRequest first = Request("GET", "http://a.example/0");
  RedirectPolicy policy(first, first.headers, false);
  // Each step must be fed the request that the previous one produced, because relative locations
  // resolve against it.
  TransportRequest sent = first;
  // Counting starts at 1 because /0 is already the first request. With a limit of ten, the loop
  // follows /1 to /9, which leaves the tenth request in sent.
  for (int i = 1; i < kMaxRequests; ++i) {
    RedirectPolicy::Step step = policy.Next(sent, 302, "/" + std::to_string(i));
    ASSERT_EQ(step.action, RedirectPolicy::Step::kFollow) << i;
    sent = step.next;
  }
  const RedirectPolicy::Step last = policy.Next(sent, 302, "/10");
  ASSERT_EQ(last.action, RedirectPolicy::Step::kFail);
  EXPECT_EQ(last.err.Text(), "stopped after 10 redirects");
  EXPECT_EQ(KindOf(last.err), FailureKind::kRedirectLimit);
  // The location is reported as it was received, not resolved against a.example.
  EXPECT_EQ(last.url, "/10");
}

}  // namespace
