// The error of a failed exchange: a transport failure (StatusCode 0, Message
// and Kind set) or a response with status 400 or above (Status and Response
// set).
//
//   if (const auto* http = err.As<httpclient::HttpError>()) {
//     if (http->Kind == httpclient::FailureKind::kConnection) { ... }
//   }
//   if (err.Is(httpclient::ErrDeadlineExceeded())) { ... }  // the time limit
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "httpclient/error.h"
#include "httpclient/response.h"

namespace httpclient {

// Why an exchange produced no response.
enum class FailureKind {
  kNone,            // a response came back: StatusCode says how it went
  kRequest,         // the request cannot be sent as given (its URL, a header, its body)
  kNameResolution,  // the host or proxy name does not resolve
  kConnection,      // no connection, or it failed or closed before a response
  kTLS,             // the TLS handshake or the certificate check failed
  kTimeout,         // the time limit passed; the error Is() ErrDeadlineExceeded()
  kCanceled,        // the caller's context was cancelled; the error Is() ErrCanceled()
  kRedirectLimit,   // more than 10 redirects
  kProtocol,        // what the server sent is not HTTP the client can read
  kOther,           // anything else libcurl reports
};

class HttpError : public ErrorDetail {
 public:
  int64_t StatusCode = 0;
  std::string Status;
  std::string Message;
  std::shared_ptr<Response> response;
  FailureKind Kind = FailureKind::kNone;

  // "HttpError: <Message, or Status when Message is empty> (status: <StatusCode>)"
  std::string Text() const override;

  // Wraps this error value into an Error.
  static Error Make(int64_t status_code, std::string status, std::string message,
                    std::shared_ptr<Response> response);
};

}  // namespace httpclient
