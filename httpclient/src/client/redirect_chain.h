// A request's chain of redirects: which request each answer leads to, and
// the loop that sends them through the transport one exchange at a time.
//
// libcurl's own following is not used, for its rules differ from the
// client's: after a 301, 302 or 303 every method but GET and HEAD becomes a
// GET without body (libcurl 7.88 keeps a custom method such as PUT across a
// 303); 307 and 308 repeat the request as it was; credentials go only to the
// first request's host and never from https to http (a request may refuse
// such a hop altogether); a request makes 10 requests in all.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "httpclient/error.h"
#include "transport/transport.h"

namespace httpclient {

// The requests one request may make in all, its redirects included: a
// redirect in answer to the last of them fails it, "stopped after 10
// redirects" in the words of the common clients.
inline constexpr int kMaxRequests = 10;

// The redirect policy of one request, applied to each answer in turn. It
// sends nothing itself, so every rule can be checked without a connection.
class RedirectPolicy {
 public:
  // `first` is the request as the caller made it; `headers`, the caller's,
  // are the ones each hop starts from, and must outlive the policy.
  RedirectPolicy(const TransportRequest& first, const HeaderFields& headers,
                 bool refuse_https_to_http);

  // What an answer with status `code` and Location `location` to `sent`, the
  // latest request of the chain, leads to.
  struct Step {
    enum Action { kFinal, kFollow, kFail } action = kFinal;
    TransportRequest next;  // kFollow: the request to send
    // kFail: the failure (its kind on it) and the address it is reported for.
    Error err;
    std::string url;
  };
  Step Next(const TransportRequest& sent, int code, const std::string& location);

 private:
  const Endpoint initial_;
  const HeaderFields& headers_;
  const bool refuse_https_to_http_;
  int requests_ = 1;  // sent so far
  // Once a hop has lost the credentials, no later hop gets them back.
  bool keep_credentials_ = true;
};

// The outcome of a chain of requests: the final one's transfer (its
// response's headers in), or a failure for address `url`.
struct Followed {
  // The request a redirect led to last; none when no redirect was followed,
  // the first request then being the final one.
  std::optional<TransportRequest> hop;
  std::shared_ptr<Transfer> transfer;
  Error err;
  std::string url;
};

// Sends `first` through `transport` and every request that redirects lead
// to, each with the headers of `first` less what the policy drops. A
// redirect's body up to 2 KiB is read and dropped so that its connection can
// serve the next hop. `first` must outlive the result.
Followed FollowRedirects(Transport& transport, const TransportRequest& first,
                         bool refuse_https_to_http);

}  // namespace httpclient
