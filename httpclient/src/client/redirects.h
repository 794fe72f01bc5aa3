// The rules by which the client follows a redirect: which answers are
// redirects, where they lead, and which of the request's headers go along.
#pragma once

#include <memory>
#include <string>

#include "httpclient/error.h"
#include "message/url.h"
#include "transport/endpoint.h"

namespace httpclient {

// 301, 302, 303, 307 and 308.
bool IsRedirect(int code);

// `location` resolved against `base`, as an absolute address; and, when
// `resolved` is not null, libcurl's parse of it there, which is what the
// next request connects by.
Result<std::string> ResolveLocation(const std::string& base, const std::string& location,
                                    std::shared_ptr<CURLU>* resolved = nullptr);

// Whether a hop from `from` to `dest`, in a chain that began at `initial`,
// keeps the request's credentials: only on `initial`'s host or one of its
// subdomains, on the same port, and never when going from https to http.
// Hosts and ports are compared as they are connected to (Endpoint); an IP
// address has no subdomains, and an IPv6 literal keeps them only with the
// same zone id.
bool KeepsCredentials(const Endpoint& initial, const Endpoint& from, const Endpoint& dest);

// The Referer for a hop: the previous address without its user information
// and fragment, and none when leaving https for http.
std::string Referer(const URL& from, const URL& to);

}  // namespace httpclient
