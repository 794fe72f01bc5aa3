// Failures that know their kind. The kind is carried once, by the cause:
// the link of the chain that says what went wrong (a refused connection, a
// body that does not decode) or, for a cause that cannot tell, the link that
// gives it the kind its place in the exchange means. Whatever wraps or masks
// a cause afterwards keeps that kind, and KindOf (http_error.h) finds it.
#pragma once

#include <string>
#include <string_view>

#include "httpclient/error.h"
#include "httpclient/http_error.h"

namespace httpclient {

class TransportFailure : public ErrorDetail {
 public:
  TransportFailure(FailureKind kind, std::string text) : kind(kind), text_(std::move(text)) {}
  std::string Text() const override { return text_; }

  const FailureKind kind;

 private:
  std::string text_;
};

// An error with text `text` and the kind `kind`.
Error NewTransportFailure(FailureKind kind, std::string text);

// `cause` itself when it has a kind of its own; else `cause` given the kind
// `kind`: the same text, with `cause` reachable behind it.
Error WithKind(FailureKind kind, const Error& cause);

// "prefix: <cause text>", with `cause` reachable behind it, of `cause`'s kind
// or, when it has none, of the kind `kind`.
Error WrapFailure(FailureKind kind, std::string_view prefix, const Error& cause);

// An error that reads `text` in place of `cause`, whose text must not be
// shown (it holds a secret): `cause` is not reachable from it, but its kind
// is kept.
Error Redacted(const Error& cause, std::string text);

// The HttpError of an exchange that got no response because of `cause`: the
// cause's text as its Message, the cause's kind as its Kind, the cause
// reachable behind it.
Error NoResponseError(const Error& cause);

}  // namespace httpclient
