/*
 * Formats and builds HttpError values, and classifies any error by walking its chain of causes.
 */
#include "httpclient/http_error.h"

#include "httpclient/context.h"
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
  return Error::FromDetail(std::move(e));
}

namespace {

// Whether `err`'s own link of the chain (not one of its causes) carries a
// detail of type T.
template <typename T>
const T* OwnDetail(const Error& err) {
  // As searches the causes too, so a detail that the cause also yields belongs to a deeper link
  // and is not this one's.
  const T* d = err.As<T>();
  return d != nullptr && d != err.Cause().As<T>() ? d : nullptr;
}

}  // namespace

FailureKind KindOf(const Error& err) {
  if (!err) return FailureKind::kNone;
  if (err.Is(ErrDeadlineExceeded())) return FailureKind::kTimeout;
  if (err.Is(ErrCanceled())) return FailureKind::kCanceled;
  // Walks from the outermost link inwards, so the outermost HttpError or TransportFailure decides.
  // A plain As for one type could skip past a nearer detail of the other.
  for (Error e = err; e; e = e.Cause()) {
    if (const auto* http = OwnDetail<HttpError>(e)) return http->Kind;
    if (const auto* failure = OwnDetail<TransportFailure>(e)) return failure->kind;
  }
  return FailureKind::kOther;
}

}  // namespace httpclient
