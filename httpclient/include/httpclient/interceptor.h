// Ordered interceptor lists that let other code hook into every request and
// every response of an HttpClient. Any number of walks run at once, and a
// registration neither waits for walks that start after it nor lets them
// delay it: each walk runs over the list as it was when the walk began, and
// a registration swaps in a longer copy, then waits only for the walks that
// were already running over the list it replaced.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "httpclient/error.h"
#include "httpclient/request.h"
#include "httpclient/response.h"

namespace httpclient {

// May change any field of the request; an error ends the chain and the request.
using RequestInterceptor = std::function<Error(RequestConfig&)>;
// Takes the outcome so far and returns the outcome the next one sees.
using ResponseInterceptor = std::function<HttpResult(HttpResult)>;

template <typename T>
class InterceptorManager {
 public:
  InterceptorManager() : current_(std::make_shared<Generation>()) {}
  InterceptorManager(const InterceptorManager&) = delete;
  InterceptorManager& operator=(const InterceptorManager&) = delete;

  // Appends a copy of `interceptor` and returns its zero-based position.
  // Returns once every walk that was running when it was called has ended;
  // walks that start later already run the new interceptor and do not hold
  // it up. Never call it from an interceptor of the same list: it would wait
  // for the walk that is waiting for it.
  int Use(T interceptor) {
    std::unique_lock lock(mu_);
    auto next = std::make_shared<Generation>();
    next->interceptors.reserve(current_->interceptors.size() + 1);
    next->interceptors.assign(current_->interceptors.begin(), current_->interceptors.end());
    next->interceptors.push_back(std::make_shared<const T>(std::move(interceptor)));
    const int position = static_cast<int>(next->interceptors.size()) - 1;
    const std::shared_ptr<Generation> replaced = std::exchange(current_, std::move(next));
    ended_.wait(lock, [&] { return replaced->walks == 0; });
    return position;
  }

  // Calls `visit` for every registered interceptor in registration order,
  // over the list as it is when the walk begins. No lock is held while
  // `visit` runs; the walk counts as ended on every way out, an exception
  // from `visit` included.
  template <typename Visitor>
  void ForEach(Visitor&& visit) const {
    const Walk walk(*this);
    for (const auto& slot : walk.generation->interceptors) {
      if (*slot) visit(*slot);
    }
  }

 private:
  // One state of the list. Never changed once published; `walks` counts the
  // walks running over it and is guarded by mu_. The slots are shared with
  // later generations, so an interceptor keeps one identity (and whatever
  // state it carries) however many registrations follow it.
  struct Generation {
    std::vector<std::shared_ptr<const T>> interceptors;
    int walks = 0;
  };

  // Registers one walk over the current generation for its lifetime.
  struct Walk {
    explicit Walk(const InterceptorManager& m) : manager(m) {
      std::lock_guard lock(m.mu_);
      generation = m.current_;
      ++generation->walks;
    }
    ~Walk() {
      std::lock_guard lock(manager.mu_);
      // Only a registration waits, and only on a generation it has replaced.
      if (--generation->walks == 0 && generation != manager.current_) manager.ended_.notify_all();
    }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

    const InterceptorManager& manager;
    std::shared_ptr<Generation> generation;
  };

  // Held only to publish a generation or count a walk in or out, never while
  // an interceptor runs.
  mutable std::mutex mu_;
  mutable std::condition_variable ended_;
  std::shared_ptr<Generation> current_;
};

struct InterceptorLists {
  InterceptorManager<RequestInterceptor> Request;
  InterceptorManager<ResponseInterceptor> Response;
};

}  // namespace httpclient
