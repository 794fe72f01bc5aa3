#include "message/failure.h"

#include <memory>
#include <optional>

#include "httpclient/context.h"

namespace httpclient {
namespace {

// Whether `err`'s own link of the chain (not one of its causes) carries a
// detail of type T.
template <typename T>
const T* OwnDetail(const Error& err) {
  const T* d = err.As<T>();
  return d != nullptr && d != err.Cause().As<T>() ? d : nullptr;
}

// The kind `err` carries, if any: the context's errors wherever they are
// wrapped, else the first link along the chain that has a kind.
std::optional<FailureKind> CarriedKind(const Error& err) {
  if (err.Is(ErrDeadlineExceeded())) return FailureKind::kTimeout;
  if (err.Is(ErrCanceled())) return FailureKind::kCanceled;
  for (Error e = err; e; e = e.Cause()) {
    if (const auto* failure = OwnDetail<TransportFailure>(e)) return failure->kind;
    // The HttpError of an exchange without a response has its kind from
    // the cause behind it.
    const auto* http = OwnDetail<HttpError>(e);
    if (http != nullptr && http->StatusCode > 0) return FailureKind::kErrorStatus;
  }
  return std::nullopt;
}

}  // namespace

FailureKind KindOf(const Error& err) {
  if (!err) return FailureKind::kNone;
  return CarriedKind(err).value_or(FailureKind::kOther);
}

Error NewTransportFailure(FailureKind kind, std::string text) {
  return Error::FromDetail(std::make_shared<TransportFailure>(kind, std::move(text)));
}

Error WithKind(FailureKind kind, const Error& cause) {
  if (CarriedKind(cause)) return cause;
  return Error::FromDetail(std::make_shared<TransportFailure>(kind, cause.Text()), cause);
}

Error WrapFailure(FailureKind kind, std::string_view prefix, const Error& cause) {
  if (CarriedKind(cause)) return Error::Wrap(prefix, cause);
  std::string text(prefix);
  text.append(": ").append(cause.Text());
  return Error::FromDetail(std::make_shared<TransportFailure>(kind, std::move(text)), cause);
}

Error Redacted(const Error& cause, std::string text) {
  const std::optional<FailureKind> kind = CarriedKind(cause);
  return kind ? NewTransportFailure(*kind, std::move(text)) : Error::New(std::move(text));
}

}  // namespace httpclient
