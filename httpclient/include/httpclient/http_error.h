// The error of a failed exchange: a transport failure (StatusCode 0, Message
// and Kind set) or a response with status 400 or above (Status and Response
// set). KindOf tells every failure of an exchange apart, also those that are
// no HttpError (a body that could not be buffered, an address that does not
// parse):
//
//   switch (httpclient::KindOf(err)) {
//     case httpclient::FailureKind::kTimeout: ...  // err.Is(ErrDeadlineExceeded())
//     case httpclient::FailureKind::kTooLarge: ...
//     case httpclient::FailureKind::kErrorStatus: ...  // the response came, with its status
//   }
//   if (const auto* http = err.As<httpclient::HttpError>()) { ... http->StatusCode ... }
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "httpclient/error.h"
#include "httpclient/response.h"

namespace httpclient {

// Why an exchange failed.
enum class FailureKind {
  kNone,            // no error
  kRequest,         // the request cannot be sent as given (its URL, a header, its body)
  kNameResolution,  // the host or proxy name does not resolve
  kConnection,      // no connection, or it failed or closed before the response (its body
                    // included) was complete
  kTLS,             // the TLS handshake or the certificate check failed
  kTimeout,         // the time limit passed; the error Is() ErrDeadlineExceeded()
  kCanceled,        // the caller's context was cancelled; the error Is() ErrCanceled()
  kRedirectLimit,   // the redirect policy stopped the request: 10 requests in all, or a
                    // redirect from https to http where SecurityConfig refuses it
  kProtocol,        // what the server sent is not HTTP the client can read, or a body in a
                    // content coding it cannot decode
  kTooLarge,        // the body is longer than a limit: the buffering ceiling, or
                    // SecurityConfig::MaxResponseSize
  kOther,           // anything else: libcurl's other failures, an interceptor's own error
  kErrorStatus,     // the response came back with a status of 400 or above: the error is
                    // its HttpError (listed last, so the kinds above keep their values)
};

class HttpError : public ErrorDetail {
 public:
  int64_t StatusCode = 0;
  std::string Status;
  std::string Message;
  std::shared_ptr<Response> response;
  // KindOf this error, fixed when it is made: kErrorStatus for a response,
  // the kind of the transport failure that the error wraps otherwise.
  FailureKind Kind = FailureKind::kNone;

  // "HttpError: <Message, or Status when Message is empty> (status: <StatusCode>)"
  std::string Text() const override;

  // The error of a response with status `status_code` (kErrorStatus), or of
  // an exchange without one when `status_code` is 0 (kOther: nothing says
  // more).
  static Error Make(int64_t status_code, std::string status, std::string message,
                    std::shared_ptr<Response> response);
};

// The kind of `err`, found along its chain of causes: kNone for no error;
// kTimeout and kCanceled when the error Is() the context's; else the kind of
// the first link that has one: kErrorStatus for the HttpError of a response,
// the transport failure's for the HttpError of an exchange without one
// ("buffer response body: unexpected EOF" is a kConnection, "gzip: ..." a
// kProtocol, "body exceeds the limit of N bytes" a kTooLarge, "build URL:
// ..." a kRequest); kOther when none has.
FailureKind KindOf(const Error& err);

}  // namespace httpclient
