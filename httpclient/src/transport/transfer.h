// One exchange (one hop of a request) on a checked-out pool entry.
// Transport::Send drives it until the final response's headers have arrived;
// after that the Transfer is the response body, and each Read drives the
// network further only when the bytes already buffered are used up, so what
// it holds is bounded by what libcurl reads in one round; bytes that arrive
// while a Read waits with nothing staged go straight into its buffer, and
// ReadEach hands them to its caller in libcurl's own buffers. A body that may
// be longer than one round brings is not staged in the round that brings the
// headers: libcurl is paused on its first piece, keeps it, and leaves the
// rest in the socket until the body is first read or closed. The
// request's context is checked before every round and inside libcurl's
// callbacks, so its deadline bounds the headers and the body alike. The body
// owns its exchange: closing it ends the exchange, and so does the last
// reference going away.
//
// Threads: a Transfer lives in two phases. While it is being set up and
// until its headers are in (the set-up calls, Start, AwaitHeaders, the
// status and header accessors), it belongs to the thread sending the
// request, which alone touches it. Once Send has returned it, it is a body
// that any thread may read or close. The state that libcurl's callbacks and
// the body calls share is guarded by mu_, which every call that drives the
// network holds for all of its work (Start and AwaitHeaders too, uncontended
// then), so the callbacks, which run inside it, always find it held. The
// rest is fixed at construction or set-up, or is the final status and
// headers, which only the sending thread touches; each member says which.
#pragma once

#include <curl/curl.h>

#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/mutex.h"
#include "core/piece_reader.h"
#include "core/read_to_end.h"
#include "core/thread_annotations.h"
#include "httpclient/context.h"
#include "httpclient/io.h"
#include "httpclient/response.h"
#include "transport/curl_handles.h"

namespace httpclient {

class Transfer : public Body, public internal::AppendingReader, public internal::PieceReader {
 public:
  Transfer(std::shared_ptr<HandlePool> pool, std::unique_ptr<CurlHandle> handle, Context ctx);
  // Releases the pool entry, closing a connection whose answer is unfinished.
  ~Transfer() override;

  // The pool entry's easy handle, for the set-up calls to configure.
  CURL* easy() EXCLUDES(mu_) {
    internal::MutexLock lock(mu_);
    return handle_->easy.get();
  }
  // The proxy ("host:port") this transfer connects through; empty when direct.
  void set_proxy_address(std::string address) { proxy_address_ = std::move(address); }
  // Storage that must outlive the transfer's options.
  void keep_request_body(std::shared_ptr<const void> body) { request_body_ = std::move(body); }
  void keep_address(std::shared_ptr<CURLU> address) { address_ = std::move(address); }
  // The pool entry's header list cache.
  CurlHandle::SentHeaders& sent_headers() EXCLUDES(mu_) {
    internal::MutexLock lock(mu_);
    return handle_->sent_headers;
  }
  // Whether the request may go out a second time when a reused connection
  // closes before any byte of the answer (libcurl then sends it again on a
  // new connection). Only idempotent methods may; for others that second
  // send is refused and the exchange fails as a connection failure.
  void set_resendable(bool resendable) { resendable_ = resendable; }

  // Attaches the callbacks and starts the transfer.
  CURLcode Start() EXCLUDES(mu_);

  // Drives the transfer until the final response's headers are complete.
  // On failure returns the error; `*code` then holds libcurl's result
  // (CURLE_OK when the context ended first).
  Error AwaitHeaders(CURLcode* code) EXCLUDES(mu_);

  // The final response's status line and headers (valid after AwaitHeaders).
  int status_code() const { return status_code_; }
  const std::string& status_text() const { return status_text_; }
  const HeaderFields& headers() const { return headers_in_; }
  HeaderFields& mutable_headers() { return headers_in_; }

  // Hands the pool entry back if the transfer has completed and nothing of
  // its body is left unread.
  void ReleaseIfDone() EXCLUDES(mu_);

  // Reads and discards the rest of a redirect's body so its connection can
  // serve the next hop; a body longer than `limit` bytes is abandoned instead.
  void Discard(size_t limit) EXCLUDES(mu_);

  size_t Read(char* buf, size_t len, Error* err) override EXCLUDES(mu_);
  size_t ReadAppend(std::string* out, size_t max_size, Error* err) override EXCLUDES(mu_);
  // The staged bytes in one piece, then each piece as libcurl delivers it,
  // handed over from inside the data callback.
  Error ReadEach(const Take& take) override EXCLUDES(mu_);
  // Ends the exchange: a body whose rest has already come in is finished so
  // that its connection serves the next request; one that has not is
  // abandoned, closing its connection. Reads fail after it.
  Error Close() override EXCLUDES(mu_);

 private:
  // libcurl's header and body callbacks, each run through Guarded.
  static size_t HeaderCallback(char* data, size_t size, size_t n, void* self);
  static size_t DataCallback(char* data, size_t size, size_t n, void* self);
  // Called by libcurl each time the request is about to go out on a connection.
  static int PrereqCallback(void* self, char* conn_primary_ip, char* conn_local_ip,
                            int conn_primary_port, int conn_local_port);
  template <size_t (*Callback)(char*, size_t, size_t, void*)>
  static size_t Guarded(char* data, size_t size, size_t n, void* self);
  // libcurl runs the callbacks only inside curl_multi_perform, which
  // PerformOnce calls with mu_ held. The analysis cannot follow that call
  // through libcurl, so each callback states it first with this.
  void CalledFromPerform() const ASSERT_CAPABILITY(mu_) {}

  // One round of curl_multi_perform; collects completion.
  Error PerformOnce() REQUIRES(mu_);
  // Waits for socket activity, at most until the context's deadline.
  void Wait() REQUIRES(mu_);
  // Detaches the easy handle and gives the entry back; an unfinished
  // transfer's connection is closed by libcurl when it is detached.
  void Release() REQUIRES(mu_);
  Error BodyError() const REQUIRES(mu_);
  // Where a read puts the bytes it gets: the caller's buffer, or the end of
  // the caller's string; `room` bytes at most.
  struct Sink {
    char* buf = nullptr;
    std::string* str = nullptr;
    size_t room = 0;
    size_t used = 0;
    void Put(const char* data, size_t n) {
      if (str != nullptr) {
        str->append(data, n);
      } else {
        std::memcpy(buf + used, data, n);
      }
      used += n;
    }
  };
  // Read and ReadAppend: staged bytes first, else what the network brings.
  size_t ReadInto(Sink sink, Error* err) EXCLUDES(mu_);
  // Whether a read driving the network still waits: the transfer is not
  // done and, for ReadEach (`each`), take_ is still taking, else nothing is
  // staged or put into the direct sink yet.
  bool Waiting(bool each) const REQUIRES(mu_);
  // Drives the network while the read waits; on failure the entry is
  // released.
  Error ReadFromNetwork(bool each) REQUIRES(mu_);
  // Calls `take` on `piece`, with this transfer marked as the one the thread
  // is handing pieces of, so that a call back into it fails at once rather
  // than wait for mu_, which the thread holds. An exception from `take` is
  // kept in take_exception_ and counts as false.
  bool Hand(const Take& take, std::string_view piece) REQUIRES(mu_);
  // Whether this thread is inside a `take` of this transfer's ReadEach.
  bool InsideTake() const;
  // After a `take` threw: the exchange ends (an unfinished one with its
  // connection), later reads fail, and the exception goes on to ReadEach's
  // caller.
  [[noreturn]] void RethrowFromTake() REQUIRES(mu_);

  // True (and the context's error kept) once the request's context has ended
  // or the transfer was aborted; the callbacks then abort the transfer.
  bool Expired() REQUIRES(mu_);
  // The header block in fields_ is the final one: it becomes headers_in_.
  void FinishHeaders() REQUIRES(mu_);
  // Lets libcurl go on with a body it was asked to hold; the piece it kept
  // goes to the reader in place (direct_ or take_), else it is staged, or
  // dropped once the body is closed.
  void Resume() REQUIRES(mu_);

  internal::Mutex mu_;

  // Constant from construction.
  const std::shared_ptr<HandlePool> pool_;
  const Context ctx_;

  // Constant after set-up: written by the set-up calls before Start, only
  // read from then on.
  std::shared_ptr<const void> request_body_;
  std::shared_ptr<CURLU> address_;
  std::string proxy_address_;
  bool resendable_ = false;

  // The final response's status and headers, the sending thread's alone: the
  // header callback writes them only until the final block is complete,
  // within AwaitHeaders, and the sending thread then reads them, or moves
  // the headers out, through the accessors before it hands the body on.
  int status_code_ = 0;
  std::string status_text_;
  HeaderFields headers_in_;

  // What libcurl's callbacks and the body calls share, on whichever thread
  // drives the network.
  std::unique_ptr<CurlHandle> handle_ GUARDED_BY(mu_);  // null once released
  bool attached_ GUARDED_BY(mu_) = false;
  char errbuf_[CURL_ERROR_SIZE] GUARDED_BY(mu_) = {};  // libcurl writes it while performing
  int sends_ GUARDED_BY(mu_) = 0;                      // times the request went out on a connection
  bool resend_refused_ GUARDED_BY(mu_) = false;        // a second send was stopped

  // Header parsing: the block being received, and whether the final one is
  // complete. A folded line extends the last field in place, so the work is
  // linear in what the server sends.
  bool expect_status_ GUARDED_BY(mu_) = true;  // the next header line begins a response
  std::vector<std::pair<std::string, std::string>> fields_ GUARDED_BY(mu_);
  bool headers_done_ GUARDED_BY(mu_) = false;
  bool in_final_block_ GUARDED_BY(mu_) = false;

  // A body that may be longer than one round is left in the socket until it
  // is first read, rather than staged whole in the round that brings the
  // headers: hold_ says the next piece is to be kept by libcurl (set when
  // the final headers are in, cleared by the first body call), paused_ that
  // libcurl holds one.
  bool hold_ GUARDED_BY(mu_) = false;
  bool paused_ GUARDED_BY(mu_) = false;

  // While a read drives the network with nothing staged, where it puts the
  // bytes: they go straight there, and only what does not fit is staged.
  Sink direct_ GUARDED_BY(mu_);
  // While ReadEach drives the network, whom the data callback hands each
  // piece to: null once it has returned false (the rest of the round is
  // staged) or thrown (the exception is kept until libcurl has returned).
  const Take* take_ GUARDED_BY(mu_) = nullptr;
  std::exception_ptr take_exception_ GUARDED_BY(mu_);

  // Body bytes received but not yet read; the pool entry's staging buffer,
  // handed back with the entry once read.
  std::string buffer_ GUARDED_BY(mu_);
  size_t buffer_pos_ GUARDED_BY(mu_) = 0;
  bool done_ GUARDED_BY(mu_) = false;
  CURLcode result_ GUARDED_BY(mu_) = CURLE_OK;
  Error abort_err_ GUARDED_BY(mu_);  // why it was aborted: the context ended, a `take` threw
  Error malformed_ GUARDED_BY(mu_);  // a status line the header callback refused
  bool out_of_memory_ GUARDED_BY(mu_) = false;  // a callback could not store what arrived
  bool closed_ GUARDED_BY(mu_) = false;
};

}  // namespace httpclient
