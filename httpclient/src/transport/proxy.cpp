#include "transport/proxy.h"

#include <arpa/inet.h>

#include "message/headers.h"

namespace httpclient {

bool IsLoopbackHost(std::string_view hostname) {
  std::string host = AsciiLower(hostname);
  if (!host.empty() && host.back() == '.') host.pop_back();
  if (host == "localhost") return true;
  // inet_aton reads the same shorthand and hexadecimal forms as libcurl's
  // URL parser, which would connect to the address they stand for.
  in_addr v4{};
  if (host.find_first_not_of("0123456789abcdefx.") == std::string::npos &&
      inet_aton(host.c_str(), &v4) != 0) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
  }
  return false;
}

std::string NoProxyList(std::string_view no_proxy) {
  for (std::string_view rest = no_proxy; !rest.empty();) {
    const size_t comma = rest.find(',');
    std::string_view entry = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t'))
      entry.remove_prefix(1);
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
    if (entry == "*") return "*";
  }
  return std::string(no_proxy);
}

}  // namespace httpclient
