#include "transport/endpoint.h"

#include <arpa/inet.h>

#include <algorithm>
#include <utility>

#include "core/ascii.h"
#include "transport/curl_handles.h"

namespace httpclient {
namespace {

// Sets `e.host` and `e.ip` by the rules of Endpoint, `host` being the host
// without its port, `bracketed` when it was written as an IPv6 literal (its
// brackets already removed, its zone id possibly still attached after a "%").
void SetHost(std::string host, bool bracketed, Endpoint* e) {
  e->ip = bracketed;
  if (bracketed) {
    // The zone id ("%25eth0" as written) names an interface, not a part of
    // the address.
    host.resize(std::min(host.size(), host.find('%')));
    in6_addr v6{};
    char text[INET6_ADDRSTRLEN];
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1 &&
        inet_ntop(AF_INET6, &v6, text, sizeof text) != nullptr) {
      e->host = text;
    } else {
      e->host = AsciiLower(host);
    }
    return;
  }
  std::string decoded;
  if (host.find('%') != std::string::npos && PercentDecode(host, &decoded)) {
    host = std::move(decoded);
  }
  host = AsciiLower(host);
  if (!host.empty() && host.back() == '.') host.pop_back();
  in_addr v4{};
  // Four decimal parts without leading zeros are already the form every
  // other spelling of an IPv4 address is written in.
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    e->ip = true;
  } else if (IsIPv4Form(host, &v4)) {
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &v4, text, sizeof text) != nullptr) {
      host = text;
      e->ip = true;
    }
  }
  e->host = std::move(host);
}

std::string PortOr(const std::string& port, const std::string& scheme) {
  if (port.empty()) return scheme == "https" ? "443" : "80";
  return WithoutLeadingZeros(port);
}

std::string Part(CURLU* u, CURLUPart part) {
  const CurlStringPtr p = CurlUrlPart(u, part);
  return p ? std::string(p.get()) : std::string();
}

}  // namespace

std::string WithoutLeadingZeros(const std::string& port) {
  const size_t first = port.find_first_not_of('0');
  if (first == std::string::npos) return port.empty() ? port : "0";
  return port.substr(first);
}

bool IsIPv4Form(const std::string& host, in_addr* out) {
  return !host.empty() && host.find_first_not_of("0123456789abcdefx.") == std::string::npos &&
         inet_aton(host.c_str(), out) != 0;
}

std::shared_ptr<CURLU> ParseForCurl(const std::string& url) {
  std::shared_ptr<CURLU> u(curl_url(), CurlUrlDeleter());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(),
                         CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) != CURLUE_OK) {
    return nullptr;
  }
  return u;
}

Endpoint EndpointOf(CURLU* address) {
  Endpoint e;
  e.scheme = AsciiLower(Part(address, CURLUPART_SCHEME));
  // libcurl gives the host percent-decoded, an IPv6 literal in brackets and
  // its zone id apart.
  std::string host = Part(address, CURLUPART_HOST);
  const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);
  SetHost(std::move(host), bracketed, &e);
  if (bracketed) e.zone = Part(address, CURLUPART_ZONEID);
  e.port = PortOr(Part(address, CURLUPART_PORT), e.scheme);
  return e;
}

Endpoint EndpointOf(const URL& u) {
  Endpoint e;
  e.scheme = u.Scheme;
  const bool bracketed = u.Host.starts_with('[');
  const std::string host = u.Hostname();
  SetHost(host, bracketed, &e);
  if (bracketed) {
    const size_t percent = host.find('%');
    if (percent != std::string::npos) {
      std::string zone;
      // "%25" is the escaped "%" that introduces the zone id.
      e.zone = !PercentDecode(host.substr(percent), &zone) || zone.empty() ? host.substr(percent)
                                                                           : zone.substr(1);
    }
  }
  e.port = PortOr(u.Port(), e.scheme);
  return e;
}

}  // namespace httpclient
