// The caller's context: a cancellation signal with an optional deadline,
// cheap to copy. Children end when their parent ends, at their own deadline,
// or when cancelled, whichever comes first.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "httpclient/error.h"

namespace httpclient {

namespace internal {
class CancelWatch;
}  // namespace internal

using Clock = std::chrono::steady_clock;

// The errors a context ends with.
const Error& ErrCanceled();          // "context canceled"
const Error& ErrDeadlineExceeded();  // "context deadline exceeded"

class Context {
 public:
  // A context that never ends.
  static Context Background();

  // A child that also ends at `deadline`. Cancel() on the child ends it early.
  Context WithDeadline(Clock::time_point deadline) const;
  // A child that also ends `timeout` from now. A timeout past the clock's
  // range (nanoseconds::max() for "no limit") saturates at the latest
  // deadline; a timeout of zero or less has expired already.
  Context WithTimeout(std::chrono::nanoseconds timeout) const;
  // A child that ends only when cancelled (or when this one ends).
  Context WithCancel() const;

  // Ends this context (and its children) with ErrCanceled(); no-op on Background.
  void Cancel() const;

  // The earliest deadline of this context and its ancestors.
  std::optional<Clock::time_point> Deadline() const;
  // Empty while the context is live; otherwise why it ended.
  Error Err() const;
  bool Done() const { return static_cast<bool>(Err()); }

 private:
  friend class internal::CancelWatch;
  struct State;
  explicit Context(std::shared_ptr<State> s) : state(std::move(s)) {}
  std::shared_ptr<State> state;  // null for Background
};

}  // namespace httpclient
