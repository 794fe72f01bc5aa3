#include "client/redirect_chain.h"

#include <utility>

#include "client/redirects.h"
#include "core/ascii.h"
#include "message/failure.h"
#include "message/headers.h"
#include "transport/transfer.h"

namespace httpclient {

RedirectPolicy::RedirectPolicy(const TransportRequest& first, const HeaderFields& headers,
                               bool refuse_https_to_http)
    : initial_(first.endpoint), headers_(headers), refuse_https_to_http_(refuse_https_to_http) {}

RedirectPolicy::Step RedirectPolicy::Next(const TransportRequest& sent, int code,
                                          const std::string& location) {
  Step step;
  if (!IsRedirect(code) || location.empty()) return step;
  auto fail = [&step](std::string url, Error err) {
    step.action = Step::kFail;
    step.url = std::move(url);
    step.err = std::move(err);
    return step;
  };
  if (requests_ == kMaxRequests) {
    const std::string text = "stopped after " + std::to_string(kMaxRequests) + " redirects";
    return fail(location, NewTransportFailure(FailureKind::kRedirectLimit, text));
  }
  std::shared_ptr<CURLU> address;
  Result<std::string> next = ResolveLocation(sent.url, location, &address);
  if (next.err) return fail(sent.url, WithKind(FailureKind::kProtocol, next.err));
  Result<URL> parsed = ParseURL(next.value);
  if (parsed.err) return fail(sent.url, WithKind(FailureKind::kProtocol, parsed.err));
  TransportRequest following;
  following.SetAddress(std::move(next.value), std::move(parsed.value), std::move(address));
  if (refuse_https_to_http_ && sent.endpoint.scheme == "https" &&
      following.endpoint.scheme == "http") {
    return fail(following.url, NewTransportFailure(FailureKind::kRedirectLimit,
                                                   "refused redirect from https to http"));
  }
  ++requests_;
  following.ctx = sent.ctx;
  following.method = sent.method;
  following.ask_gzip = sent.ask_gzip;
  // 307 and 308 repeat the request as it was; the others turn it into a GET
  // without a body (a HEAD stays a HEAD).
  if (code == 307 || code == 308) {
    following.body = sent.body;
    following.body_owner = sent.body_owner;
  } else if (sent.method != "GET" && sent.method != "HEAD") {
    following.method = "GET";
  }
  keep_credentials_ =
      keep_credentials_ && KeepsCredentials(initial_, sent.endpoint, following.endpoint);
  for (const auto& [name, value] : headers_) {
    if (EqualFold(name, "referer")) continue;
    if (keep_credentials_ || !IsCredentialHeader(name)) following.headers.Add(name, value);
  }
  std::string referer = Referer(sent.parsed, following.parsed);
  if (!referer.empty()) following.headers.Add("Referer", std::move(referer));
  step.action = Step::kFollow;
  step.next = std::move(following);
  return step;
}

Followed FollowRedirects(Transport& transport, const TransportRequest& first,
                         bool refuse_https_to_http) {
  // A redirect's body up to this size is read so its connection can be reused.
  constexpr size_t kMaxDiscard = 2048;
  RedirectPolicy policy(first, first.headers, refuse_https_to_http);
  Followed out;
  for (;;) {
    const TransportRequest& sent = out.hop ? *out.hop : first;
    out.transfer = transport.Send(sent, &out.err);
    if (!out.transfer) {
      out.url = sent.url;
      return out;
    }
    const int code = out.transfer->status_code();
    // Only a redirect's Location is of use to the policy.
    if (!IsRedirect(code)) return out;
    RedirectPolicy::Step step = policy.Next(sent, code, out.transfer->headers().Get("Location"));
    switch (step.action) {
      case RedirectPolicy::Step::kFinal:
        return out;
      case RedirectPolicy::Step::kFail:
        (void)out.transfer->Close();  // the policy's failure is the one to report
        out.transfer = nullptr;
        out.err = std::move(step.err);
        out.url = std::move(step.url);
        return out;
      case RedirectPolicy::Step::kFollow:
        out.transfer->Discard(kMaxDiscard);
        out.hop = std::move(step.next);
        break;
    }
  }
}

}  // namespace httpclient
