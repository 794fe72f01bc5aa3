// Ordered interceptor lists that let other code hook into every request and
// every response of an HttpClient. Any number of walks run at once, and a
// registration neither waits for walks that start after it nor lets them
// delay it: each walk runs over the list as it was when the walk began, and
// a registration swaps in a longer copy, then waits only for the walks that
// were already running over the list it replaced.
#pragma once

#include <functional>
#include <memory>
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

namespace internal {

// What the walks and registrations of one InterceptorManager synchronise on;
// its lock lives inside the library. It holds the current state of the list
// and counts the walks running over each state it has published.
class ListGate {
 public:
  // One state of a list. Never changed once published.
  struct List {
    virtual ~List() = default;
  };

  explicit ListGate(std::shared_ptr<const List> first);
  ~ListGate();
  ListGate(const ListGate&) = delete;
  ListGate& operator=(const ListGate&) = delete;

  // Publishes `next(current)` as the current state, building it under the
  // lock so that two registrations never lose one another, then returns
  // once every walk over the state it replaced has ended. Registrations run
  // one at a time, so by then every walk that was running when it was
  // called has ended too.
  void Publish(const std::function<std::shared_ptr<const List>(const List& current)>& next);

  // One walk, over the state that was current when it began; it counts as
  // running until it is destroyed.
  class Walk;

 private:
  struct Generation;  // a published state and the count of its walks
  struct State;
  std::unique_ptr<State> state;
};

class ListGate::Walk {
 public:
  explicit Walk(const ListGate& gate);
  ~Walk();
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  const List& list() const { return *walked; }

 private:
  const ListGate& gate;
  std::shared_ptr<Generation> generation;  // keeps `walked` alive
  const List* walked = nullptr;
};

}  // namespace internal

template <typename T>
class InterceptorManager {
 public:
  InterceptorManager() : gate(std::make_shared<const Slots>()) {}
  InterceptorManager(const InterceptorManager&) = delete;
  InterceptorManager& operator=(const InterceptorManager&) = delete;

  // Appends a copy of `interceptor` and returns its zero-based position.
  // Returns once every walk that was running when it was called has ended;
  // walks that start later already run the new interceptor and do not hold
  // it up. Never call it from an interceptor of the same list: it would wait
  // for the walk that is waiting for it.
  int Use(T interceptor) {
    auto slot = std::make_shared<const T>(std::move(interceptor));
    int position = 0;
    gate.Publish([&](const internal::ListGate::List& current) {
      const auto& now = static_cast<const Slots&>(current).slots;
      auto next = std::make_shared<Slots>();
      next->slots.reserve(now.size() + 1);
      next->slots.assign(now.begin(), now.end());
      next->slots.push_back(slot);
      position = static_cast<int>(next->slots.size()) - 1;
      return next;
    });
    return position;
  }

  // Calls `visit` for every registered interceptor in registration order,
  // over the list as it is when the walk begins. No lock is held while
  // `visit` runs; the walk counts as ended on every way out, an exception
  // from `visit` included.
  template <typename Visitor>
  void ForEach(Visitor&& visit) const {
    const internal::ListGate::Walk walk(gate);
    for (const auto& slot : static_cast<const Slots&>(walk.list()).slots) {
      if (*slot) visit(*slot);
    }
  }

 private:
  // The slots are shared with later states, so an interceptor keeps one
  // identity (and whatever state it carries) however many registrations
  // follow it.
  struct Slots : internal::ListGate::List {
    std::vector<std::shared_ptr<const T>> slots;
  };

  internal::ListGate gate;
};

struct InterceptorLists {
  InterceptorManager<RequestInterceptor> Request;
  InterceptorManager<ResponseInterceptor> Response;
};

}  // namespace httpclient
