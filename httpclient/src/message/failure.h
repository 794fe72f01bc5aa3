// Failures that know their kind: the cause of an exchange that produced no
// response, as the client's HttpError reports it, and the failures after the
// response came (its body), which KindOf reads.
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

// An error with text `text` whose kind FailureKindOf finds.
Error NewTransportFailure(FailureKind kind, std::string text);

// "prefix: <cause text>" with the kind `kind`, `cause` reachable behind it.
Error WrapFailure(FailureKind kind, std::string_view prefix, const Error& cause);

// The kind of `err`: that of its TransportFailure, kTimeout or kCanceled for
// the context's errors, else `otherwise`.
FailureKind FailureKindOf(const Error& err, FailureKind otherwise);

}  // namespace httpclient
