// A way for a thread that waits on something other than the context (a
// socket poll) to learn at once that the context was cancelled: while a
// CancelWatch lives, cancelling its context or any ancestor calls its wake
// function from the cancelling thread. A deadline is no cancellation; the
// waiter bounds its wait by Context::Deadline() itself.
#pragma once

#include "httpclient/context.h"

namespace httpclient::internal {

class CancelWatch {
 public:
  // `wake(arg)` must be safe to call from any thread and must not cancel
  // contexts itself. It may be called once the watch is registered, also
  // when the context was cancelled before.
  CancelWatch(const Context& ctx, void (*wake)(void*), void* arg);
  ~CancelWatch();
  CancelWatch(const CancelWatch&) = delete;
  CancelWatch& operator=(const CancelWatch&) = delete;

 private:
  friend class httpclient::Context;
  Context ctx_;
  void (*wake_)(void*);
  void* arg_;
};

}  // namespace httpclient::internal
