// Which headers follow a redirect, decided for each hop of a chain.
#include <gtest/gtest.h>

#include "message/headers.h"
#include "transport/redirect.h"

namespace {

using namespace httpclient;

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
      {"https://127.0.0.1:8443/x", "https://127.0.0.1:8443/x",
       "https://[::1%25.127.0.0.1]:8443/y", false},
      {"http://127.0.0.1:8080/x", "http://127.0.0.1:8080/x", "http://a.127.0.0.1:8080/y", false},
      {"http://a.example/x", "http://a.example/x", "http://[::1%25.a.example]/y", false},
      {"http://[::1]/x", "http://[::1]/x", "http://[::1%25lo]/y", false},
      {"http://[fe80::1%25eth0]/x", "http://[fe80::1%25eth0]/x", "http://[fe80::1%25eth1]/y",
       false},
      {"http://[fe80::1%25eth0]/x", "http://[fe80::1%25eth0]/x", "http://[FE80::1%25eth0]/y",
       true},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(KeepsCredentials(Parse(r.initial), Parse(r.from), Parse(r.dest)), r.keeps)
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
  for (const char* name : {"X-Trace", "X-Api-Keys", "Authorization2", "Referer"}) {
    EXPECT_FALSE(IsCredentialHeader(name)) << name;
  }
}

}  // namespace
