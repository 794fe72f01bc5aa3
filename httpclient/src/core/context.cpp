#include "httpclient/context.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "core/cancel_watch.h"
#include "core/mutex.h"

namespace httpclient {

// Parent and deadline are set before the state is shared and never change.
struct Context::State {
  std::shared_ptr<State> parent;
  std::optional<Clock::time_point> deadline;  // the earliest in the chain
  std::atomic<bool> canceled{false};
  internal::Mutex mu;
  // Of this context and its children.
  std::vector<internal::CancelWatch*> watches GUARDED_BY(mu);
};

const Error& ErrCanceled() {
  static const Error e = Error::New("context canceled");
  return e;
}

const Error& ErrDeadlineExceeded() {
  static const Error e = Error::New("context deadline exceeded");
  return e;
}

// With no state behind it, this context has no deadline and Cancel does nothing to it.
Context Context::Background() { return Context(nullptr); }

Context Context::WithDeadline(Clock::time_point deadline) const {
  auto s = std::make_shared<State>();
  s->parent = state;
  s->deadline = deadline;
  if (auto d = Deadline(); d && *d < deadline) s->deadline = d;
  return Context(std::move(s));
}

Context Context::WithTimeout(std::chrono::nanoseconds timeout) const {
  // Saturating: a timeout too large to add, such as nanoseconds::max() for
  // "no limit", gives the latest deadline there is instead of wrapping round
  // into the past.
  Clock::duration::rep at = 0;
  if (__builtin_add_overflow(Clock::now().time_since_epoch().count(),
                             std::chrono::duration_cast<Clock::duration>(timeout).count(), &at)) {
    return WithDeadline(timeout.count() > 0 ? Clock::time_point::max() : Clock::time_point::min());
  }
  return WithDeadline(Clock::time_point(Clock::duration(at)));
}

Context Context::WithCancel() const {
  auto s = std::make_shared<State>();
  s->parent = state;
  s->deadline = Deadline();
  return Context(std::move(s));
}

void Context::Cancel() const {
  if (!state) return;
  state->canceled.store(true, std::memory_order_release);
  internal::MutexLock lock(state->mu);
  for (internal::CancelWatch* w : state->watches) w->wake_(w->arg_);
}

std::optional<Clock::time_point> Context::Deadline() const {
  return state ? state->deadline : std::nullopt;
}

Error Context::Err() const {
  for (const State* s = state.get(); s != nullptr; s = s->parent.get()) {
    if (s->canceled.load(std::memory_order_acquire)) return ErrCanceled();
  }
  if (state && state->deadline && Clock::now() >= *state->deadline) {
    return ErrDeadlineExceeded();
  }
  return Error();
}

namespace internal {

// Registered with every context of the chain, as cancelling any of them ends it.
CancelWatch::CancelWatch(const Context& ctx, void (*wake)(void*), void* arg)
    : ctx_(ctx), wake_(wake), arg_(arg) {
  for (Context::State* s = ctx_.state.get(); s != nullptr; s = s->parent.get()) {
    internal::MutexLock lock(s->mu);
    s->watches.push_back(this);
  }
}

// Once unregistered, no cancellation calls the wake function any more.
CancelWatch::~CancelWatch() {
  for (Context::State* s = ctx_.state.get(); s != nullptr; s = s->parent.get()) {
    internal::MutexLock lock(s->mu);
    s->watches.erase(std::find(s->watches.begin(), s->watches.end(), this));
  }
}

}  // namespace internal
}  // namespace httpclient
