// The error of a failed exchange: a transport failure (StatusCode 0, Message
// set) or a response with status 400 or above (Status and Response set).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "httpclient/error.h"
#include "httpclient/response.h"

namespace httpclient {

class HttpError : public ErrorDetail {
 public:
  int64_t StatusCode = 0;
  std::string Status;
  std::string Message;
  std::shared_ptr<Response> response;

  // "HttpError: <Message, or Status when Message is empty> (status: <StatusCode>)"
  std::string Text() const override;

  // Wraps this error value into an Error.
  static Error Make(int64_t status_code, std::string status, std::string message,
                    std::shared_ptr<Response> response);
};

}  // namespace httpclient
