// Which requests may go through a proxy from the environment.
#pragma once

#include <string>
#include <string_view>

namespace httpclient {

// True when `hostname` (a URL's host, IPv6 brackets removed) names this
// machine's loopback in any spelling: "localhost" in any letter case, with or
// without a trailing dot; any address of 127.0.0.0/8 in every form libcurl
// accepts ("127.1", "0x7f000001"); ::1 and ::ffff:127.x.y.z however written.
// A request to loopback never goes through a proxy.
bool IsLoopbackHost(std::string_view hostname);

// The no-proxy list as libcurl takes it: "*" (no proxy for any host) when
// any entry of `no_proxy` is a lone "*", otherwise the list unchanged.
// libcurl itself reads "*" that way only when it is the whole list.
std::string NoProxyList(std::string_view no_proxy);

}  // namespace httpclient
