#include "httpclient/http_error.h"

#include "message/failure.h"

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
  // Without a status there was no answer, and nothing behind this error to
  // say what else went wrong.
  e->Kind = status_code > 0 ? FailureKind::kErrorStatus : FailureKind::kOther;
  return Error::FromDetail(std::move(e));
}

Error NoResponseError(const Error& cause) {
  auto e = std::make_shared<HttpError>();
  e->Message = cause.Text();
  e->Kind = KindOf(cause);
  return Error::FromDetail(std::move(e), cause);
}

}  // namespace httpclient
