#include "client/round_trip.h"

#include <typeinfo>
#include <utility>

#include "bytes/quote.h"
#include "client/redirect_chain.h"
#include "core/ascii.h"
#include "core/read_to_end.h"
#include "core/safe_text.h"
#include "message/bodiless.h"
#include "message/failure.h"
#include "message/headers.h"
#include "message/url.h"
#include "transport/gzip_body.h"
#include "transport/transfer.h"

namespace httpclient {
namespace {

// "POST" -> "Post", as the failure texts write the method.
std::string MethodWord(const std::string& method) {
  std::string out = AsciiLower(method.empty() ? "GET" : method);
  out[0] = AsciiToUpper(out[0]);
  return out;
}

// Header lines must be well-formed: a name that is a token, a value without
// line breaks or other control bytes (which would smuggle in further lines).
Error CheckHeaders(const HeaderFields& headers) {
  for (const auto& [name, value] : headers) {
    if (!IsToken(name)) {
      return Error::New("net/http: invalid header field name " + QuoteAsciiControls(name));
    }
    if (!IsValidHeaderValue(value)) {
      return Error::New("net/http: invalid header field value for " + QuoteAsciiControls(name));
    }
  }
  return Error();
}

// Reads a caller's stream to its end into `*out`, straight into its memory,
// checking `ctx` before every read.
Error ReadRequestBody(Reader& body, const Context& ctx, std::string* out) {
  constexpr size_t kFirstRead = 65536;
  return internal::ReadToEnd(body, out, kFirstRead, out->max_size(), &ctx);
}

}  // namespace

RoundTripResult RoundTrip(Transport& transport, RoundTripRequest req) {
  RoundTripResult out;
  // The first hop carries the caller's headers as they are; they stay with it
  // for the redirects to start from and for the response to report.
  TransportRequest first;
  first.headers = std::move(req.headers);
  const HeaderFields& headers = first.headers;
  // A failure may quote what a server sent (a Location that echoes the
  // request), so the request's own credentials are masked in it.
  const std::string* authorization = headers.Find("Authorization");
  const std::string_view credentials =
      authorization != nullptr ? CredentialsOf(*authorization) : std::string_view();
  // The cause stays reachable (err.Is(ErrDeadlineExceeded())) unless it had
  // to be masked; its kind stays either way.
  auto fail = [&](const std::string& url, const Error& cause) {
    const std::string masked = transport.RedactProxies(MaskAll(cause.Text(), credentials));
    out.err = Error::Wrap(
        MaskAll(MethodWord(req.method) + " " + QuoteAsciiControls(RedactURL(url)), credentials),
        masked == cause.Text() ? cause : Redacted(cause, masked));
    return out;
  };

  first.ctx = req.ctx;
  first.method = req.method;
  Result<URL> parsed = ParseURL(req.url);
  if (parsed.err) return fail(req.url, WithKind(FailureKind::kRequest, parsed.err));
  first.SetAddress(std::move(req.url), std::move(parsed.value));
  if (Error err = CheckHeaders(headers)) {
    return fail(first.url, WithKind(FailureKind::kRequest, err));
  }
  // The whole request body is held in memory, so a 307/308 redirect can send
  // it again and the request carries an exact Content-Length. It is read
  // under the request's deadline: a caller's stream that trickles or never
  // ends fails the request when the time is up.
  // Bytes already in memory (a BytesReader itself, not a class that reads it
  // its own way) are sent from where they are, without a copy.
  const Reader* body = req.body.get();
  if (body != nullptr && typeid(*body) == typeid(BytesReader)) {
    first.body = static_cast<BytesReader&>(*req.body).Take();
    first.body_owner = req.body;
  } else if (req.body) {
    auto data = std::make_shared<std::string>();
    if (Error err = ReadRequestBody(*req.body, req.ctx, data.get())) {
      return fail(first.url, WithKind(FailureKind::kRequest, err));
    }
    first.body = *data;
    first.body_owner = std::move(data);
  }
  // Gzip is asked for, and then decoded, only when the caller left the
  // encoding open.
  first.ask_gzip = !headers.Has("Accept-Encoding") && !headers.Has("Range") && req.method != "HEAD";

  Followed followed = FollowRedirects(transport, first, req.refuse_https_to_http);
  if (!followed.transfer) return fail(followed.url, followed.err);
  TransportRequest& last = followed.hop ? *followed.hop : first;
  bool gzip = false;
  if (first.ask_gzip && !IsBodiless(last.method, followed.transfer->status_code())) {
    if (Error err = GzipCoded(followed.transfer->headers(), &gzip)) {
      (void)followed.transfer->Close();  // the coding is the failure
      return fail(last.url, WithKind(FailureKind::kProtocol, err));
    }
  }
  // The last uses of the requests: what the response reports moves to it.
  out.response = Transport::MakeResponse(followed.transfer, std::move(last), gzip);
  out.response->Request.Header = std::move(first.headers);
  return out;
}

}  // namespace httpclient
