// RAII owners of libcurl handles and the pool of handles one client draws on.
//
// Each pooled entry is a multi handle driving one easy handle. A connection
// lives in the connection cache of the multi handle that drove it, so an
// entry keeps its connection from one request to the next; an entry is used
// by one request at a time, so no connection is ever shared between threads.
// An entry keeps one connection, to the origin it served last, so the idle
// entries of an origin are its kept connections. DNS answers and TLS
// sessions are shared between the entries.
//
// A thread that sends one request after another gets back the entry it
// returned last without taking the pool's lock: each thread parks its last
// entry in a slot of its own (threads beyond the number of slots share
// them). Parked entries are idle entries like the others and count against
// the same limits; a thread that finds no entry of its origin in its slot
// looks for one among the shared ones and then among the other threads'
// slots, so the entries of threads that have gone on or exited are used
// again too.
#pragma once

#include <curl/curl.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/mutex.h"
#include "httpclient/header_fields.h"

namespace httpclient {

struct CurlEasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct CurlMultiDeleter {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct CurlShareDeleter {
  void operator()(CURLSH* h) const { curl_share_cleanup(h); }
};
struct CurlSlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlFreeDeleter {
  void operator()(char* p) const { curl_free(p); }
};
using CurlEasyPtr = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlMultiPtr = std::unique_ptr<CURLM, CurlMultiDeleter>;
using CurlSharePtr = std::unique_ptr<CURLSH, CurlShareDeleter>;
using CurlSlistPtr = std::unique_ptr<curl_slist, CurlSlistDeleter>;
using CurlUrlPtr = std::unique_ptr<CURLU, CurlUrlDeleter>;
using CurlStringPtr = std::unique_ptr<char, CurlFreeDeleter>;

// One part of a parsed address (curl_url_get), or null when it has none.
inline CurlStringPtr CurlUrlPart(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* p = nullptr;
  if (curl_url_get(u, part, &p, flags) != CURLUE_OK) return nullptr;
  return CurlStringPtr(p);
}

// One multi handle with its own easy handle. The easy handle is not attached
// to the multi while the entry sits in the pool. Declared before the owners
// so that the easy handle goes before the multi that holds its connections.
struct CurlHandle {
  CurlMultiPtr multi;
  CurlEasyPtr easy;
  // Body bytes libcurl delivered beyond what the reader asked for are staged
  // here; kept with the entry so a connection's next answer does not fault
  // in fresh memory (libcurl delivers up to ~1.6 MB in one round).
  std::string staging;
  // The request header list last given to libcurl and the header fields it
  // was built from (with the two flags of the lines the transport adds): a
  // client's requests mostly send the same headers, and the next one that
  // does reuses the list.
  struct SentHeaders {
    HeaderFields fields;
    bool body = false;
    bool gzip = false;
    bool whole = false;  // every line made it into the list
    CurlSlistPtr list;
  } sent_headers;
  std::string origin;  // "scheme://host:port" of the last request it served
  // The thread that last drove the entry: libcurl's buffers of the entry
  // were last allocated in its malloc arena.
  std::thread::id last_thread;
  uint64_t returned = 0;  // the pool's count of returns when it came back last
  ~CurlHandle() { easy.reset(); }
};

// Initialises libcurl once per process (its global set-up is not thread-safe).
void EnsureCurlGlobalInit();

// Readies an entry's easy handle for its next transfer: reset to libcurl's
// defaults, or replaced by a fresh handle, which joins `share`, where the
// linked libcurl cannot be trusted to carry state from one transfer to the
// next (see the definition). False only when a fresh handle cannot be made.
bool ReadyForTransfer(CurlHandle& h, CURLSH* share);

class HandlePool {
 public:
  // Keeps at most `max_idle_per_host` idle entries per origin.
  explicit HandlePool(size_t max_idle_per_host);
  ~HandlePool();
  HandlePool(const HandlePool&) = delete;
  HandlePool& operator=(const HandlePool&) = delete;

  // An idle entry of `origin`: the one parked in this thread's slot, else
  // the one this thread returned last, else the most recently returned one
  // (its connection is the warmest); or a new one: an entry of another
  // origin is left to keep its connection. Never null unless libcurl is out
  // of memory.
  std::unique_ptr<CurlHandle> Get(const std::string& origin);
  // Gives an entry back; it is closed instead when its origin already has as
  // many idle entries as allowed. At the limit of all idle entries the one
  // idle longest is closed. The easy handle must already be detached from
  // its multi.
  void Put(std::unique_ptr<CurlHandle> h);

  // The DNS answers and TLS sessions every entry shares. An entry's easy
  // handle joins it once, when it is made: curl_easy_reset leaves that in
  // place, and joining again would take the share's lock, which every
  // thread contends for, twice per request.
  CURLSH* share() const { return share_.get(); }

 private:
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* userp);
  static void Unlock(CURL*, curl_lock_data data, void* userp);

  // One parked entry, on a cache line of its own.
  struct alignas(64) Slot {
    std::atomic<CurlHandle*> entry{nullptr};
  };
  static constexpr size_t kSlots = 64;
  static size_t ThisThreadSlot();

  // Parks `h` in this thread's slot when that is free and the idle entries
  // are below both limits; otherwise leaves `h` as it was and says false.
  bool Park(std::unique_ptr<CurlHandle>& h);
  // The entry parked in the slot, or null; it still counts as idle.
  std::unique_ptr<CurlHandle> Unpark(Slot& slot);
  // Takes a parked entry of `origin` from any slot, or null. Entries of
  // other origins found on the way stay idle.
  std::unique_ptr<CurlHandle> TakeParked(const std::string& origin) REQUIRES(mu_);
  // Moves every parked entry to the shared ones.
  void DrainSlots() REQUIRES(mu_);
  // Adds an entry already counted as idle to the shared ones, in the order
  // of return.
  void AddIdle(std::unique_ptr<CurlHandle> h) REQUIRES(mu_);
  // Counts an entry's staging memory as idle, or gives it up into `dropped`
  // beyond the limit.
  void CountStaging(CurlHandle& h, std::string* dropped);
  // Ends the counting of an entry that is no longer idle.
  void Uncount(const CurlHandle& h);

  // Idle entries kept beyond this many (or beyond the per-origin limit, if
  // that is larger) are closed: a burst of concurrency should not pin its
  // connections forever.
  static constexpr size_t kMaxIdle = 64;
  // Staging memory the idle entries may keep between them; an entry returned
  // beyond it gives its staging buffer up.
  static constexpr size_t kMaxIdleStaging = size_t{32} << 20;

  const size_t max_idle_per_host_;
  const size_t max_idle_;
  // Idle entries, parked and shared, with those about to be parked; their
  // staging capacity; returns so far. Changed without the lock.
  std::atomic<size_t> idle_count_{0};
  std::atomic<size_t> idle_staging_{0};
  std::atomic<uint64_t> returns_{0};
  // The locks of the shared DNS and TLS session data, one per kind. Plain
  // mutexes: libcurl takes and gives them back in calls of its own, which
  // the thread-safety analysis cannot pair.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks_;
  CurlSharePtr share_;
  internal::Mutex mu_;  // never held while a transfer runs
  // The idle entries that are not parked; the one returned last at the back.
  std::vector<std::unique_ptr<CurlHandle>> idle_ GUARDED_BY(mu_);
  std::array<Slot, kSlots> slots_;
};

}  // namespace httpclient
