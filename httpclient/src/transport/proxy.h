// Which requests go through a proxy from the environment, and how a proxy's
// address may be shown. The transport decides this itself for every hop and
// tells libcurl only the outcome, so libcurl never reads the proxy variables
// on its own and never quotes a proxy address in its error texts.
#pragma once

#include <string>
#include <string_view>

#include "transport/endpoint.h"

namespace httpclient {

// A proxy setting as written in one environment variable.
class Proxy {
 public:
  Proxy() = default;  // no proxy
  // `variable` names where `value` came from ("HTTPS_PROXY", "http_proxy"),
  // for the text of an address that does not parse.
  Proxy(std::string variable, std::string value);

  bool empty() const { return value_.empty(); }
  const std::string& variable() const { return variable_; }
  // The setting as libcurl takes it; only meaningful when valid().
  const std::string& url() const { return value_; }
  // Whether libcurl can use it: an address that parses, with a scheme that
  // names a proxy protocol (http, https, socks4, socks4a, socks5, socks5h) or
  // none (http).
  bool valid() const { return valid_; }
  // "host:port" that libcurl connects to (the port libcurl assumes when none
  // is written: 443 for https, else 1080); IPv6 literals in brackets.
  const std::string& address() const { return address_; }
  // `text` with this proxy's password replaced by "***", as written and as
  // decoded: a proxy address is only ever shown as "user:***@host".
  std::string Redact(std::string text) const;

 private:
  std::string variable_;
  std::string value_;
  bool valid_ = false;
  std::string address_;
  std::string password_;          // as written
  std::string decoded_password_;  // percent-decoded
};

// True when `host` (as Endpoint::host gives it) names this machine's loopback:
// "localhost" and every name under ".localhost"; any address of 127.0.0.0/8
// in every form libcurl accepts ("127.1", "0x7f000001"); ::1 and
// ::ffff:127.x.y.z however written. A request to loopback never goes
// through a proxy.
bool IsLoopbackHost(std::string_view host);

// Whether the no-proxy list `no_proxy` (NO_PROXY) sends a request to `host`
// (as Endpoint::host gives it) on `port` (as Endpoint::port gives it) direct. The
// list is read the way the common readers of the variable read it: entries
// separated by commas, white space around them ignored, letter case ignored;
// "*" alone means every host; "example.com" means that host and its
// subdomains, ".example.com" and "*.example.com" its subdomains only; an IP
// address means that address, "10.0.0.0/8" (a CIDR block) every address in
// it; an entry with ":port" ("example.com:8080", "[::1]:8080") applies to that
// port only.
bool NoProxyMatches(std::string_view no_proxy, std::string_view host, std::string_view port);

}  // namespace httpclient
