#include "transport/curl_handles.h"

namespace httpclient {

void EnsureCurlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HandlePool::HandlePool() {
  EnsureCurlGlobalInit();
  share_.reset(curl_share_init());
  if (share_) {
    curl_share_setopt(share_.get(), CURLSHOPT_LOCKFUNC, &HandlePool::Lock);
    curl_share_setopt(share_.get(), CURLSHOPT_UNLOCKFUNC, &HandlePool::Unlock);
    curl_share_setopt(share_.get(), CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
}

HandlePool::~HandlePool() {
  // Every entry refers to the share handle, so they go first.
  idle_.clear();
}

void HandlePool::Lock(CURL*, curl_lock_data data, curl_lock_access, void* userp) {
  static_cast<HandlePool*>(userp)->share_locks_[data].lock();
}

void HandlePool::Unlock(CURL*, curl_lock_data data, void* userp) {
  static_cast<HandlePool*>(userp)->share_locks_[data].unlock();
}

std::unique_ptr<CurlHandle> HandlePool::Get() {
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      std::unique_ptr<CurlHandle> h = std::move(idle_.back());
      idle_.pop_back();
      idle_staging_ -= h->staging.capacity();
      return h;
    }
  }
  auto h = std::make_unique<CurlHandle>();
  h->multi.reset(curl_multi_init());
  h->easy.reset(curl_easy_init());
  if (!h->multi || !h->easy) return nullptr;
  return h;
}

void HandlePool::Put(std::unique_ptr<CurlHandle> h) {
  if (!h) return;
  std::string dropped;  // freed outside the lock
  {
    std::lock_guard lock(mu_);
    if (idle_.size() < kMaxIdle) {
      if (idle_staging_ + h->staging.capacity() > kMaxIdleStaging) dropped.swap(h->staging);
      idle_staging_ += h->staging.capacity();
      idle_.push_back(std::move(h));
      return;
    }
  }
  // Closed outside the lock: closing connections may take a while.
}

}  // namespace httpclient
