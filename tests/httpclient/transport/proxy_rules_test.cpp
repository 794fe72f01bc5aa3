// Which addresses go through a proxy, decided as functions: the loopback
// test, the no-proxy list, and how a proxy setting is read and shown.
#include <gtest/gtest.h>

#include "endpoint_of.h"
#include "transport/proxy.h"

namespace {

using namespace httpclient;
using httpclient_test::EndpointFor;

std::string HostOf(const std::string& url) { return EndpointFor(url).host; }

TEST(ProxyRules, LoopbackIsTestedOnTheHostAsItIsConnectedTo) {
  struct Row {
    const char* url;
    bool loopback;
  };
  const Row rows[] = {
      {"http://localhost/", true},
      {"http://LocalHost./", true},
      {"http://api.localhost/", true},
      {"http://A.B.LOCALHOST./", true},
      {"http://127.0.0.1:8080/", true},
      {"http://127.255.255.255/", true},
      {"http://127.1/", true},
      {"http://0x7f000001/", true},
      {"http://%31%32%37.0.0.1/", true},
      {"http://%6c%6fcalhost/", true},
      {"http://[::1]/", true},
      {"http://[::1%25lo]:8080/", true},
      {"http://[0:0:0:0:0:0:0:1]/", true},
      {"http://[::ffff:127.0.0.1]/", true},
      {"http://[::FFFF:7F00:2]/", true},
      {"http://2130706433/", true},
      {"http://0177.0.0.1/", true},
      // The neighbours of the loopback block are other machines.
      {"http://126.255.255.255/", false},
      {"http://128.0.0.1/", false},
      {"http://192.0.2.1/", false},
      {"http://203.0.113.5/", false},
      {"http://[::ffff:128.0.0.1]/", false},
      {"http://[::2]/", false},
      {"http://localhost.example/", false},
      {"http://notlocalhost/", false},
      {"http://localhost-api.example/", false},
      {"http://127.0.0.1.example/", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(IsLoopbackHost(HostOf(row.url)), row.loopback) << row.url;
  }
}

TEST(ProxyRules, PortFallsBackToTheSchemesDefault) {
  EXPECT_EQ(EndpointFor("http://h/").port, "80");
  EXPECT_EQ(EndpointFor("https://h/").port, "443");
  EXPECT_EQ(EndpointFor("https://h:8443/").port, "8443");
  EXPECT_EQ(EndpointFor("http://[::1]:81/").port, "81");
  EXPECT_EQ(EndpointFor("http://h:080/").port, "80");
  EXPECT_EQ(EndpointFor("http://h:0/").port, "0");
  EXPECT_EQ(EndpointFor("http://h:/").port, "80");
}

// Every spelling of an address is the one address it connects to.
TEST(ProxyRules, HostIsTheAddressAsConnectedTo) {
  struct Row {
    const char* url;
    const char* host;
    bool ip;
    const char* zone;
  };
  const Row rows[] = {
      {"http://Example.COM./", "example.com", false, ""},
      {"http://10.1.2.3/", "10.1.2.3", true, ""},
      {"http://10.1.515/", "10.1.2.3", true, ""},
      {"http://167838211/", "10.1.2.3", true, ""},
      {"http://0xA.1.2.3/", "10.1.2.3", true, ""},
      {"http://012.1.2.3/", "10.1.2.3", true, ""},
      {"http://%31%30.1.2.3/", "10.1.2.3", true, ""},
      {"http://[FE80:0:0::1%25eth0]/", "fe80::1", true, "eth0"},
      {"http://[::1%25.127.0.0.1]:8080/", "::1", true, ".127.0.0.1"},
      {"http://[::ffff:10.1.2.3]/", "::ffff:10.1.2.3", true, ""},
      {"http://10.1.2.3.example/", "10.1.2.3.example", false, ""},
      {"http://deadbeef/", "deadbeef", false, ""},
  };
  for (const Row& row : rows) {
    const Endpoint e = EndpointFor(row.url);
    EXPECT_EQ(e.host, row.host) << row.url;
    EXPECT_EQ(e.ip, row.ip) << row.url;
    EXPECT_EQ(e.zone, row.zone) << row.url;
  }
}

TEST(ProxyRules, NoProxyListAsUsersWriteIt) {
  struct Row {
    const char* list;
    const char* url;
    bool direct;
  };
  const Row rows[] = {
      {"", "http://example.com/", false},
      {"*", "http://example.com/", true},
      {"other.org, * ", "http://example.com/", true},
      {"*.com", "http://example.com/", true},
      // A name: the host and its subdomains.
      {"example.com", "http://example.com/", true},
      {"example.com", "http://api.example.com/", true},
      {"EXAMPLE.COM.", "http://Api.Example.Com./", true},
      {"example.com", "http://badexample.com/", false},
      {"example.com", "http://example.com.evil/", false},
      // A leading dot or "*.": the subdomains only.
      {".example.com", "http://api.example.com/", true},
      {".example.com", "http://example.com/", false},
      {"*.example.com", "http://api.example.com/", true},
      {"*.example.com", "http://example.com/", false},
      {"*.example.com", "http://badexample.com/", false},
      // With a port: that port only, the scheme's default when none is written.
      {"example.com:8080", "http://example.com:8080/", true},
      {"example.com:8080", "http://example.com/", false},
      {"example.com:80", "http://example.com/", true},
      {"example.com:443", "https://example.com/", true},
      {"example.com:443", "http://example.com/", false},
      {"*.example.com:8080", "http://a.example.com:8080/", true},
      {"*.example.com:8080", "http://a.example.com:8081/", false},
      // Addresses and blocks of them.
      {"192.0.2.1", "http://192.0.2.1/", true},
      {"192.0.2.1", "http://192.0.2.10/", false},
      {"192.0.2.1:8080", "http://192.0.2.1:8080/", true},
      {"192.0.2.1:8080", "http://192.0.2.1/", false},
      {"192.0.2.0/24", "http://192.0.2.77/", true},
      {"192.0.2.0/24", "http://192.0.3.1/", false},
      {"10.0.0.0/8", "http://10.200.3.4/", true},
      {"0.0.0.0/0", "http://203.0.113.5/", true},
      {"2001:db8::1", "http://[2001:db8::1]/", true},
      {"[2001:db8::1]:8080", "http://[2001:db8::1]:8080/", true},
      {"[2001:db8::1]:8080", "http://[2001:db8::1]/", false},
      {"2001:db8::/32", "http://[2001:db8:5::1]/", true},
      {"2001:db8::/32", "http://[2001:db9::1]/", false},
      // A block as wide as the address is that address.
      {"192.0.2.1/32", "http://192.0.2.1/", true},
      {"192.0.2.1/32", "http://192.0.2.2/", false},
      {"2001:db8::1/128", "http://[2001:db8::1]/", true},
      {"2001:db8::1/128", "http://[2001:db8::2]/", false},
      // Compared as connected to: an address however it is written, a port
      // as a number.
      {"10.1.2.3", "http://10.1.515/", true},
      {"10.1.2.3", "http://167838211/", true},
      {"10.0.0.0/8", "http://167838211/", true},
      {"10.0.0.0/8", "http://10.1.515/", true},
      {"2001:db8::1", "http://[2001:DB8:0::1]/", true},
      {"provision.example:80", "http://provision.example:080/", true},
      {"provision.example:080", "http://provision.example/", true},
      {"provision.example:8080", "http://provision.example:080/", false},
      // A block never matches a name, nor a malformed entry anything.
      {"192.0.2.0/24", "http://example.com/", false},
      {"192.0.2.0/33", "http://192.0.2.1/", false},
      {"[2001:db8::1", "http://[2001:db8::1]/", false},
      {":8080", "http://example.com:8080/", false},
  };
  for (const Row& row : rows) {
    const Endpoint e = EndpointFor(row.url);
    EXPECT_EQ(NoProxyMatches(row.list, e.host, e.port), row.direct)
        << "NO_PROXY=" << row.list << " " << row.url;
  }
}

TEST(ProxyRules, ASettingIsUsableOnlyWhenItParses) {
  struct Row {
    const char* value;
    bool valid;
    const char* address;
  };
  const Row rows[] = {
      {"http://127.0.0.1:3128", true, "127.0.0.1:3128"},
      {"127.0.0.1:3128", true, "127.0.0.1:3128"},
      {"http://proxy.example", true, "proxy.example:1080"},
      {"https://proxy.example", true, "proxy.example:443"},
      {"socks5h://u:p@[::1]:1080", true, "[::1]:1080"},
      {"http://u:p%23w@127.0.0.1:3128", true, "127.0.0.1:3128"},
      // A password with a character it should have escaped.
      {"http://u:PW#SECRET@127.0.0.1:3128", false, ""},
      {"http://u:PW/SECRET@127.0.0.1:3128", false, ""},
      {"http://u:PW@SECRET@127.0.0.1:3128", false, ""},
      {"http://u:PW SECRET@127.0.0.1:3128", false, ""},
      {"ftp://127.0.0.1:21", false, ""},
      {"http://", false, ""},
  };
  for (const Row& row : rows) {
    Proxy p("HTTPS_PROXY", row.value);
    EXPECT_EQ(p.valid(), row.valid) << row.value;
    if (row.valid) {
      EXPECT_EQ(p.address(), row.address) << row.value;
    }
  }
}

TEST(ProxyRules, APasswordIsNeverShown) {
  Proxy p("HTTP_PROXY", "http://user:p%40ss@127.0.0.1:3128");
  EXPECT_EQ(p.Redact("via http://user:p%40ss@127.0.0.1:3128 and user:p@ss@127.0.0.1"),
            "via http://user:***@127.0.0.1:3128 and user:***@127.0.0.1");
  // Only the password's place is blanked, not its letters elsewhere.
  Proxy short_password("HTTP_PROXY", "http://u:a@127.0.0.1:3128");
  EXPECT_EQ(short_password.Redact("a cat at u:a@host"), "a cat at u:***@host");
  EXPECT_EQ(Proxy("HTTP_PROXY", "http://127.0.0.1:3128").Redact("same"), "same");
}

}  // namespace
