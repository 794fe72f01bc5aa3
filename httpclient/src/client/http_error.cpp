/*
 * Builds the error for an HTTP status. The text is rendered once, when Make hands the finished
 * detail to Error::FromDetail, so the fields must be set before that call.
 */
#include "httpclient/http_error.h"

namespace httpclient {

std::string HttpError::Text() const {
  return "HttpError: " + (Message.empty() ? Status : Message) +
         " (status: " + std::to_string(StatusCode) + ")";
}

Error HttpError::Make(int64_t status_code, std::string status, std::string message,
                      std::shared_ptr<Response> response) {
  auto e = std::make_shared<HttpError>();
  e->StatusCode = status_code;
  e->Status = std::move(status);
  e->Message = std::move(message);
  e->response = std::move(response);
  return Error::FromDetail(std::move(e));
}

}  // namespace httpclient
