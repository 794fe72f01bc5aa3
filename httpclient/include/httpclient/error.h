// Error values for the whole library, which throws no exception (one thrown
// by a caller's own interceptor passes through Do unchanged). An empty Error
// means success. A non-empty one carries its text and optionally a cause (for
// wrapping, "build URL: <cause>") and a typed detail (such as HttpError) that
// callers reach through As<T>(); KindOf (http_error.h) reads a failure's kind.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace httpclient {

// Base of typed error details. Text() is the error's full message.
class ErrorDetail {
 public:
  virtual ~ErrorDetail() = default;
  virtual std::string Text() const = 0;
};

class [[nodiscard]] Error {
 public:
  // No error.
  Error() = default;

  // An error whose text is `text`.
  static Error New(std::string text);
  // "prefix: <cause text>", with `cause` reachable through Cause() and As<T>().
  static Error Wrap(std::string_view prefix, const Error& cause);
  // An error carrying a typed detail; its text is detail->Text(). `cause`,
  // when given, stays reachable through Cause(), Is() and As<T>().
  static Error FromDetail(std::shared_ptr<const ErrorDetail> detail, Error cause = Error());

  explicit operator bool() const { return rep != nullptr; }
  bool ok() const { return rep == nullptr; }

  // The full text; empty when there is no error.
  const std::string& Text() const;
  // The wrapped error, or an empty Error.
  Error Cause() const;

  // The first detail of type T in this error or its chain of causes.
  template <typename T>
  const T* As() const;

  // True when `target` (compared by identity) is this error or one of its causes.
  bool Is(const Error& target) const;

 private:
  struct Rep;  // text, detail and cause; shared by copies, never changed
  explicit Error(std::shared_ptr<const Rep> r) : rep(std::move(r)) {}

  // The first non-null result of `match` over the details of this error and
  // of its chain of causes, in that order.
  const void* findDetail(const void* (*match)(const ErrorDetail*)) const;

  std::shared_ptr<const Rep> rep;
};

template <typename T>
const T* Error::As() const {
  return static_cast<const T*>(
      findDetail([](const ErrorDetail* d) -> const void* { return dynamic_cast<const T*>(d); }));
}

// A value together with the error that may have kept it from being made.
template <typename T>
struct [[nodiscard]] Result {
  T value{};
  Error err;
};

}  // namespace httpclient
