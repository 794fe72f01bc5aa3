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

bool ReadyForTransfer(CurlHandle& h, CURLSH* share) {
  // A new entry's handle has served nothing yet: it is ready as it is.
  if (h.origin.empty()) return h.easy != nullptr;
  if (ResetHandlesAreSafe()) {
    curl_easy_reset(h.easy.get());
    return true;
  }
  h.easy.reset(curl_easy_init());
  if (h.easy == nullptr) return false;
  curl_easy_setopt(h.easy.get(), CURLOPT_SHARE, share);
  return true;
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
  internal::MutexLock lock(mu_);
  DrainSlots();
  idle_.clear();
}

void HandlePool::Lock(CURL*, curl_lock_data data, curl_lock_access, void* userp) {
  // Indexed by kind of data, so a DNS lookup does not wait for a TLS session update.
  static_cast<HandlePool*>(userp)->share_locks_[data].lock();
}

void HandlePool::Unlock(CURL*, curl_lock_data data, void* userp) {
  static_cast<HandlePool*>(userp)->share_locks_[data].unlock();
}

size_t HandlePool::ThisThreadSlot() {
  static std::atomic<size_t> next{0};
  thread_local const size_t slot = next.fetch_add(1, std::memory_order_relaxed) % kSlots;
  return slot;
}

std::unique_ptr<CurlHandle> HandlePool::Get(const std::string& origin) {
  std::unique_ptr<CurlHandle> parked = Unpark(slots_[ThisThreadSlot()]);
  if (parked && parked->origin == origin) {
    Uncount(*parked);
    return parked;
  }
  {
    // An entry that stays with one thread frees and grows libcurl's buffers
    // in that thread's malloc arena; one that moves between threads makes
    // every thread take the others' arena locks.
    const std::thread::id me = std::this_thread::get_id();
    internal::MutexLock lock(mu_);
    if (parked) AddIdle(std::move(parked));
    auto pick = idle_.rend();
    for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
      if ((*it)->origin != origin) continue;
      if (pick == idle_.rend()) pick = it;
      if ((*it)->last_thread == me) {
        pick = it;
        break;
      }
    }
    std::unique_ptr<CurlHandle> h;
    if (pick != idle_.rend()) {
      h = std::move(*pick);
      idle_.erase(std::next(pick).base());
    } else {
      h = TakeParked(origin);
    }
    if (h) {
      Uncount(*h);
      return h;
    }
  }
  auto h = std::make_unique<CurlHandle>();
  h->multi.reset(curl_multi_init());
  h->easy.reset(curl_easy_init());
  if (!h->multi || !h->easy) return nullptr;
  curl_easy_setopt(h->easy.get(), CURLOPT_SHARE, share_.get());
  // One connection per entry: serving another origin closes the old one, so
  // what an entry keeps is always its origin's.
  curl_multi_setopt(h->multi.get(), CURLMOPT_MAXCONNECTS, 1L);
  return h;
}

void HandlePool::Put(std::unique_ptr<CurlHandle> h) {
  if (!h) return;
  h->last_thread = std::this_thread::get_id();
  if (Park(h)) return;
  // Freed outside the lock: closing connections may take a while.
  std::unique_ptr<CurlHandle> closed;
  std::unique_ptr<CurlHandle> evicted;
  std::string dropped;
  internal::MutexLock lock(mu_);
  // Counted here, the parked entries would be entries of unknown origin.
  DrainSlots();
  // Those parked since the drain may be of this origin too.
  const size_t unlisted = idle_count_.load(std::memory_order_relaxed) - idle_.size();
  const auto same = static_cast<size_t>(std::count_if(
      idle_.begin(), idle_.end(), [&h](const auto& e) { return e->origin == h->origin; }));
  if (same + unlisted >= max_idle_per_host_) {
    closed = std::move(h);
    return;
  }
  size_t n = idle_count_.load(std::memory_order_relaxed);
  if (n >= max_idle_ && !idle_.empty()) {
    evicted = std::move(idle_.front());
    idle_.erase(idle_.begin());
    Uncount(*evicted);
    n = idle_count_.load(std::memory_order_relaxed);
  }
  do {
    if (n >= max_idle_) {  // filled by parked entries meanwhile
      closed = std::move(h);
      return;
    }
  } while (!idle_count_.compare_exchange_weak(n, n + 1, std::memory_order_relaxed));
  CountStaging(*h, &dropped);
  h->returned = returns_.fetch_add(1, std::memory_order_relaxed);
  AddIdle(std::move(h));
}

bool HandlePool::Park(std::unique_ptr<CurlHandle>& h) {
  // Below the smaller limit, no origin can be at its own.
  const size_t limit = std::min(max_idle_per_host_, max_idle_);
  size_t n = idle_count_.load(std::memory_order_relaxed);
  do {
    if (n >= limit) return false;
  } while (!idle_count_.compare_exchange_weak(n, n + 1, std::memory_order_relaxed));
  std::string dropped;
  CountStaging(*h, &dropped);
  h->returned = returns_.fetch_add(1, std::memory_order_relaxed);
  CurlHandle* expected = nullptr;
  if (!slots_[ThisThreadSlot()].entry.compare_exchange_strong(
          expected, h.get(), std::memory_order_release, std::memory_order_relaxed)) {
    Uncount(*h);
    return false;
  }
  (void)h.release();  // the slot owns it now
  return true;
}

std::unique_ptr<CurlHandle> HandlePool::Unpark(Slot& slot) {
  if (slot.entry.load(std::memory_order_relaxed) == nullptr) return nullptr;
  return std::unique_ptr<CurlHandle>(slot.entry.exchange(nullptr, std::memory_order_acquire));
}

std::unique_ptr<CurlHandle> HandlePool::TakeParked(const std::string& origin) {
  for (Slot& slot : slots_) {
    std::unique_ptr<CurlHandle> h = Unpark(slot);
    if (!h) continue;
    if (h->origin == origin) return h;
    CurlHandle* expected = nullptr;
    if (slot.entry.compare_exchange_strong(expected, h.get(), std::memory_order_release,
                                           std::memory_order_relaxed)) {
      (void)h.release();  // back in its slot
    } else {
      AddIdle(std::move(h));
    }
  }
  return nullptr;
}

void HandlePool::DrainSlots() {
  for (Slot& slot : slots_) {
    if (std::unique_ptr<CurlHandle> h = Unpark(slot)) AddIdle(std::move(h));
  }
}

void HandlePool::AddIdle(std::unique_ptr<CurlHandle> h) {
  const auto at =
      std::upper_bound(idle_.begin(), idle_.end(), h->returned,
                       [](uint64_t returned, const auto& e) { return returned < e->returned; });
  idle_.insert(at, std::move(h));
}

void HandlePool::CountStaging(CurlHandle& h, std::string* dropped) {
  const size_t capacity = h.staging.capacity();
  if (idle_staging_.fetch_add(capacity, std::memory_order_relaxed) + capacity <= kMaxIdleStaging) {
    return;
  }
  idle_staging_.fetch_sub(capacity, std::memory_order_relaxed);
  dropped->swap(h.staging);
  idle_staging_.fetch_add(h.staging.capacity(), std::memory_order_relaxed);
}

void HandlePool::Uncount(const CurlHandle& h) {
  idle_staging_.fetch_sub(h.staging.capacity(), std::memory_order_relaxed);
  idle_count_.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace httpclient
