// Where a request's connection goes, read from the one parse of its address
// that libcurl connects by: the transport hands libcurl that parse
// (CURLOPT_CURLU), and the route, the pool's origin key and the redirect
// rules all take scheme, host and port from it, so no decision is made on an
// address other than the one connected to.
#pragma once

#include <curl/curl.h>
#include <netinet/in.h>

#include <memory>
#include <string>
#include <string_view>

#include "message/url.h"

namespace httpclient {

struct Endpoint {
  std::string scheme;  // lower case
  // The host as the connection uses it: percent-decoded, ASCII letters in
  // lower case, without a trailing dot; an IPv4 address in every form libcurl
  // connects to written as four decimal parts ("10.1.515" and "167838211"
  // give "10.1.2.3"), and an IPv6 literal without its brackets and zone id,
  // in its shortest form ("[FE80:0::1%25eth0]" gives "fe80::1").
  std::string host;
  // The zone id of an IPv6 literal, decoded ("[fe80::1%25eth0]" gives
  // "eth0"); empty for every other host.
  std::string zone;
  // The port as a number is written ("080" gives "80"), or the scheme's
  // default (80 for http, 443 for https) when none is written.
  std::string port;
  // Whether the host is an IP address (an IPv6 literal, or an IPv4 address
  // in any form `host` reads): an address, never a name that has subdomains.
  bool ip = false;
};

// `url` parsed by libcurl the way it parses a request's address (any scheme
// accepted, the path kept as written); null when libcurl refuses it.
std::shared_ptr<CURLU> ParseForCurl(const std::string& url);

// The endpoint of an address libcurl parsed.
Endpoint EndpointOf(CURLU* address);
// The endpoint of an address only the library's own parser reads (one that
// libcurl refuses, and whose request libcurl fails in its own words), by the
// same rules.
Endpoint EndpointOf(const URL& u);

// A decimal port as a number is written: without leading zeros.
std::string WithoutLeadingZeros(const std::string& port);

// Whether `host` (lower case) is an IPv4 address in a form libcurl's URL
// parser reads as one and connects to: one to four parts, each decimal,
// octal or hexadecimal ("127.1", "0x7f000001"), as inet_aton reads them.
bool IsIPv4Form(const std::string& host, in_addr* out);

}  // namespace httpclient
