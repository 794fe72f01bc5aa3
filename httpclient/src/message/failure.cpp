/*
 * Builds errors that carry a FailureKind in a TransportFailure detail, and finds that kind again
 * in a chain of errors.
 */
#include "message/failure.h"

#include <memory>

#include "httpclient/context.h"

namespace httpclient {

Error NewTransportFailure(FailureKind kind, std::string text) {
  return Error::FromDetail(std::make_shared<TransportFailure>(kind, std::move(text)));
}

Error WrapFailure(FailureKind kind, std::string_view prefix, const Error& cause) {
  std::string text(prefix);
  text.append(": ").append(cause.Text());
  return Error::FromDetail(std::make_shared<TransportFailure>(kind, std::move(text)), cause);
}

FailureKind FailureKindOf(const Error& err, FailureKind otherwise) {
  // The context's errors are tested first, so a deadline wrapped by WrapFailure under another kind
  // still reports kTimeout.
  if (err.Is(ErrDeadlineExceeded())) return FailureKind::kTimeout;
  if (err.Is(ErrCanceled())) return FailureKind::kCanceled;
  if (const auto* f = err.As<TransportFailure>()) return f->kind;
  return otherwise;
}

}  // namespace httpclient
