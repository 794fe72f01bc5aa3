// Ordered interceptor lists that let other code hook into every request and
// every response of an HttpClient. Walks share a reader/writer lock, so one
// client serves concurrent requests; a registration waits for running walks.
#pragma once

#include <functional>
#include <mutex>
#include <shared_mutex>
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
  // Appends a copy of `interceptor` and returns its zero-based position.
  int Use(T interceptor) {
    std::unique_lock lock(mu_);
    interceptors_.push_back(std::move(interceptor));
    return static_cast<int>(interceptors_.size()) - 1;
  }

  // Calls `visit` for every registered interceptor in registration order,
  // holding the shared lock for the whole walk (released on every way out).
  template <typename Visitor>
  void ForEach(Visitor&& visit) const {
    std::shared_lock lock(mu_);
    for (const T& i : interceptors_) {
      if (i) visit(i);
    }
  }

 private:
  mutable std::shared_mutex mu_;
  std::vector<T> interceptors_;
};

struct InterceptorLists {
  InterceptorManager<RequestInterceptor> Request;
  InterceptorManager<ResponseInterceptor> Response;
};

}  // namespace httpclient
