// The rules by which the client follows a redirect: which answers are
// redirects, where they lead, and which of the request's headers go along.
#pragma once

#include <string>

#include "httpclient/error.h"
#include "message/url.h"

namespace httpclient {

// 301, 302, 303, 307 and 308.
bool IsRedirect(int code);

// `location` resolved against `base`, as an absolute address.
Result<std::string> ResolveLocation(const std::string& base, const std::string& location);

// Whether a hop from `from` to `dest`, in a chain that began at `initial`,
// keeps the request's credentials: only on `initial`'s host or one of its
// subdomains, on the same port, and never when going from https to http.
// Hosts and ports are compared as they are connected to (ConnectHost,
// ConnectPort); an IP address has no subdomains, and an IPv6 literal keeps
// them only with the same zone id.
bool KeepsCredentials(const URL& initial, const URL& from, const URL& dest);

// The Referer for a hop: the previous address without its user information
// and fragment, and none when leaving https for http.
std::string Referer(const URL& from, const URL& to);

}  // namespace httpclient
