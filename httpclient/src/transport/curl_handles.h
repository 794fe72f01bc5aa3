// RAII owners of libcurl handles and the pool of handles one client draws on.
//
// Each pooled entry is a multi handle driving one easy handle. A connection
// lives in the connection cache of the multi handle that drove it, so an
// entry keeps its connection from one request to the next; an entry is used
// by one request at a time, so no connection is ever shared between threads.
// An entry keeps one connection, to the origin it served last, so the idle
// entries of an origin are its kept connections. DNS answers and TLS
// sessions are shared between the entries.
#pragma once

#include <curl/curl.h>

#include <array>
#include <cstddef>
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
  ~CurlHandle() { easy.reset(); }
};

// Initialises libcurl once per process (its global set-up is not thread-safe).
void EnsureCurlGlobalInit();

// Readies an entry's easy handle for its next transfer: reset to libcurl's
// defaults, or replaced by a fresh handle where the linked libcurl cannot be
// trusted to carry state from one transfer to the next (see the definition).
// False only when a fresh handle cannot be made.
bool ReadyForTransfer(CurlHandle& h);

class HandlePool {
 public:
  // Keeps at most `max_idle_per_host` idle entries per origin.
  explicit HandlePool(size_t max_idle_per_host);
  ~HandlePool();
  HandlePool(const HandlePool&) = delete;
  HandlePool& operator=(const HandlePool&) = delete;

  // The idle entry of `origin` this thread returned last, else the most
  // recently returned one (its connection is the warmest), or a new one: an
  // entry of another origin is left to keep its connection. Never null
  // unless libcurl is out of memory.
  std::unique_ptr<CurlHandle> Get(const std::string& origin);
  // Gives an entry back; it is closed instead when its origin already has as
  // many idle entries as allowed. At the limit of all idle entries the one
  // idle longest is closed. The easy handle must already be detached from
  // its multi.
  void Put(std::unique_ptr<CurlHandle> h);

  CURLSH* share() const { return share_.get(); }

 private:
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* userp);
  static void Unlock(CURL*, curl_lock_data data, void* userp);

  // Idle entries kept beyond this many (or beyond the per-origin limit, if
  // that is larger) are closed: a burst of concurrency should not pin its
  // connections forever.
  static constexpr size_t kMaxIdle = 64;
  // Staging memory the idle entries may keep between them; an entry returned
  // beyond it gives its staging buffer up.
  static constexpr size_t kMaxIdleStaging = size_t{32} << 20;

  const size_t max_idle_per_host_;
  const size_t max_idle_;
  // The locks of the shared DNS and TLS session data, one per kind. Plain
  // mutexes: libcurl takes and gives them back in calls of its own, which
  // the thread-safety analysis cannot pair.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks_;
  CurlSharePtr share_;
  internal::Mutex mu_;  // never held while a transfer runs
  // The one returned last at the back.
  std::vector<std::unique_ptr<CurlHandle>> idle_ GUARDED_BY(mu_);
  size_t idle_staging_ GUARDED_BY(mu_) = 0;  // staging capacity of the idle entries
};

}  // namespace httpclient
