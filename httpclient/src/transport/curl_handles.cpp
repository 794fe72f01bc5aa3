#include "transport/curl_handles.h"

#include <algorithm>

namespace httpclient {

void EnsureCurlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

// libcurl 7.83 to 7.88, built with their store of response headers (the one
// curl_easy_header reads), free that store when a transfer starts but keep a
// pointer to its last entry. When the next answer on the handle opens its
// headers with a folded line, libcurl appends that line to the freed entry: a
// server could corrupt the heap. libcurl 8 clears the pointer, and a libcurl
// built without the store (as the tool's own is) never follows it; any other
// gets a fresh easy handle per transfer. That costs the handle's set-up only:
// the connection stays with the entry's multi handle, resolved names and TLS
// sessions with the pool's share.
bool ResetHandlesAreSafe() {
  static const bool safe = [] {
    if (curl_version_info(CURLVERSION_NOW)->version_num >= 0x080000) return true;
    curl_header* unused = nullptr;
    return curl_easy_header(nullptr, "", 0, CURLH_HEADER, -1, &unused) == CURLHE_NOT_BUILT_IN;
  }();
  return safe;
}

}  // namespace

bool ReadyForTransfer(CurlHandle& h) {
  if (ResetHandlesAreSafe()) {
    curl_easy_reset(h.easy.get());
  } else {
    h.easy.reset(curl_easy_init());
  }
  return h.easy != nullptr;
}

HandlePool::HandlePool(size_t max_idle_per_host)
    : max_idle_per_host_(std::max<size_t>(max_idle_per_host, 1)),
      max_idle_(std::max(kMaxIdle, max_idle_per_host_)) {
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

std::unique_ptr<CurlHandle> HandlePool::Get(const std::string& origin) {
  {
    // An entry that stays with one thread frees and grows libcurl's buffers
    // in that thread's malloc arena; one that moves between threads makes
    // every thread take the others' arena locks.
    const std::thread::id me = std::this_thread::get_id();
    internal::MutexLock lock(mu_);
    auto pick = idle_.rend();
    for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
      if ((*it)->origin != origin) continue;
      if (pick == idle_.rend()) pick = it;
      if ((*it)->last_thread == me) {
        pick = it;
        break;
      }
    }
    if (pick != idle_.rend()) {
      std::unique_ptr<CurlHandle> h = std::move(*pick);
      idle_.erase(std::next(pick).base());
      idle_staging_ -= h->staging.capacity();
      return h;
    }
  }
  auto h = std::make_unique<CurlHandle>();
  h->multi.reset(curl_multi_init());
  h->easy.reset(curl_easy_init());
  if (!h->multi || !h->easy) return nullptr;
  // One connection per entry: serving another origin closes the old one, so
  // what an entry keeps is always its origin's.
  curl_multi_setopt(h->multi.get(), CURLMOPT_MAXCONNECTS, 1L);
  return h;
}

void HandlePool::Put(std::unique_ptr<CurlHandle> h) {
  if (!h) return;
  h->last_thread = std::this_thread::get_id();
  // Freed outside the lock: closing connections may take a while.
  std::unique_ptr<CurlHandle> closed;
  std::string dropped;
  internal::MutexLock lock(mu_);
  const auto same = static_cast<size_t>(std::count_if(
      idle_.begin(), idle_.end(), [&h](const auto& e) { return e->origin == h->origin; }));
  if (same >= max_idle_per_host_) {
    closed = std::move(h);
    return;
  }
  if (idle_.size() >= max_idle_) {
    closed = std::move(idle_.front());
    idle_.erase(idle_.begin());
    idle_staging_ -= closed->staging.capacity();
  }
  if (idle_staging_ + h->staging.capacity() > kMaxIdleStaging) dropped.swap(h->staging);
  idle_staging_ += h->staging.capacity();
  idle_.push_back(std::move(h));
}

}  // namespace httpclient
