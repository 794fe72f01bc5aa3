#include "transport/transfer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "bytes/quote.h"
#include "core/ascii.h"
#include "core/cancel_watch.h"
#include "message/failure.h"
#include "transport/body_errors.h"
#include "transport/curl_errors.h"
#include "transport/framing.h"

namespace httpclient {
namespace {

// How long one wait for the network may last when the context has no nearer
// deadline. A cancellation wakes the wait at once; the bound only keeps a
// waiting request from sleeping unchecked for long.
constexpr int kMaxWaitMs = 1000;

// The largest staging buffer a pool entry keeps for its next answer: a bit
// more than libcurl delivers in one round (100 reads of 16 KiB).
constexpr size_t kMaxKeptStaging = size_t{2} << 20;

// The header fields of most answers fit in this many.
constexpr size_t kUsualFields = 8;

// The most body bytes libcurl reads in one round: 100 reads of 16 KiB.
constexpr size_t kRound = 100 * size_t{CURL_MAX_WRITE_SIZE};

// Whether a body may be longer than one round brings: its declared length is
// missing, not a plain number, or larger. Only such a body is held back in
// the socket until it is read. One that fits in a round mostly comes whole
// with its headers, and staging it once costs about what pausing libcurl and
// taking it up again does.
bool LongerThanRound(std::string_view length) {
  if (length.empty() || length.size() > 7) return true;
  size_t value = 0;
  for (const char c : length) {
    if (!IsAsciiDigit(c)) return true;
    value = value * 10 + static_cast<size_t>(c - '0');
  }
  return value > kRound;
}

// The transfer whose ReadEach is running a `take` on this thread, if any.
thread_local const Transfer* tls_taking = nullptr;

Error ErrInsideTake() {
  return Error::New("http: response body read or closed inside its own ReadEach");
}

// A part of a received header line without the white space around it, the
// line end included.
std::string_view Trim(std::string_view s) { return TrimBlank(s, " \t\r\n"); }

// Whether a megabyte could be had now. libcurl reports a header line longer
// than it accepts (100 KB) as running out of memory; when memory is plainly
// there, that is what happened.
bool MemoryToSpare() {
  constexpr size_t kProbe = size_t{1} << 20;
  void* p = mmap(nullptr, kProbe, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return false;
  munmap(p, kProbe);
  return true;
}

}  // namespace

Transfer::Transfer(std::shared_ptr<HandlePool> pool, std::unique_ptr<CurlHandle> handle,
                   Context ctx)
    : pool_(std::move(pool)), ctx_(std::move(ctx)), handle_(std::move(handle)) {
  buffer_.swap(handle_->staging);
  buffer_.clear();
}

// Runs without mu_: the last reference is gone, so no other thread can hold
// it or take it (the analysis leaves destructors unchecked). A body libcurl
// still holds a piece of is closed as Close does it, so that one which has
// all come in keeps its connection.
Transfer::~Transfer() {
  if (paused_) (void)Transfer::Close();
  Release();
}

CURLcode Transfer::Start() {
  internal::MutexLock lock(mu_);
  CURL* e = handle_->easy.get();
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf_);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::Guarded<&Transfer::HeaderCallback>);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::Guarded<&Transfer::DataCallback>);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Transfer::PrereqCallback);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, this);
  if (curl_multi_add_handle(handle_->multi.get(), e) != CURLM_OK) return CURLE_FAILED_INIT;
  attached_ = true;
  return CURLE_OK;
}

bool Transfer::Expired() {
  if (abort_err_) return true;
  abort_err_ = ctx_.Err();
  return static_cast<bool>(abort_err_);
}

void Transfer::FinishHeaders() {
  headers_done_ = true;
  in_final_block_ = true;
  headers_in_ = HeaderFields(std::move(fields_));
  fields_.clear();
}

void Transfer::Resume() {
  hold_ = false;
  if (!paused_) return;
  paused_ = false;
  // libcurl hands the piece it kept to the data callback from inside this
  // call, to the reader now in place.
  const CURLcode rc = curl_easy_pause(handle_->easy.get(), CURLPAUSE_CONT);
  if (rc != CURLE_OK) {
    // The piece was refused (the context ended, a `take` threw, memory ran
    // out): the transfer is over, and its connection goes when released.
    done_ = true;
    result_ = rc;
  }
}

// libcurl is C code: no exception may unwind through it. Memory that runs out
// while an answer arrives ends the transfer, which the reader then reports.
template <size_t (*Callback)(char*, size_t, size_t, void*)>
size_t Transfer::Guarded(char* data, size_t size, size_t n, void* self) {
  try {
    return Callback(data, size, n, self);
  } catch (const std::bad_alloc&) {
    auto* transfer = static_cast<Transfer*>(self);
    transfer->CalledFromPerform();
    transfer->out_of_memory_ = true;
    return 0;
  }
}

// Returning less than `total` makes libcurl abort the transfer.
size_t Transfer::HeaderCallback(char* data, size_t size, size_t n, void* self_ptr) {
  auto* self = static_cast<Transfer*>(self_ptr);
  self->CalledFromPerform();
  const size_t total = size * n;
  if (self->headers_done_) {
    // Trailers of a chunked body, which Close takes in whether the context
    // has ended or not.
    return self->closed_ || !self->Expired() ? total : 0;
  }
  if (self->Expired()) return 0;
  std::string_view line(data, total);
  if (self->expect_status_) {
    // The first line of a response, an interim 1xx or the final one, is its
    // status line: libcurl hands over no other first line. It must read
    // "HTTP/<version> <code>" with a code of three digits from 100 up, for
    // only then does libcurl read the same status. It takes any number after
    // "HTTP/2" ("HTTP/2 0100" is an interim 100 to it, "HTTP/21.1 00" a 1)
    // and a first line in other letters ("http/1.1 404") for a 200.
    self->expect_status_ = false;
    self->fields_.clear();
    // Room for a usual answer's fields at once, rather than growing into it.
    self->fields_.reserve(kUsualFields);
    const std::string_view status_line = Trim(line);
    const size_t sp = status_line.find(' ');
    const std::string_view version = status_line.substr(0, sp);
    const std::string_view rest =
        sp == std::string_view::npos ? std::string_view() : Trim(status_line.substr(sp + 1));
    const std::string_view code = rest.substr(0, rest.find_first_of(" \t"));
    if (!version.starts_with("HTTP/")) {
      self->malformed_ = NewTransportFailure(
          FailureKind::kProtocol, "malformed HTTP version " + QuoteAsciiControls(version));
      return 0;
    }
    if (code.size() != 3 || code[0] == '0' || !IsAsciiDigit(code[0]) || !IsAsciiDigit(code[1]) ||
        !IsAsciiDigit(code[2])) {
      self->malformed_ = NewTransportFailure(
          FailureKind::kProtocol, "malformed HTTP status code " + QuoteAsciiControls(code));
      return 0;
    }
    self->status_text_ = std::string(rest);
    self->status_code_ = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
    return total;
  }
  if (line == "\r\n" || line == "\n") {
    // The end of a block: an interim one is followed by another response.
    std::string_view length;  // the declared length of the body, if any
    if (self->status_code_ < 200) {
      self->expect_status_ = true;
    } else if (Error e = CheckFraming(self->fields_, &length)) {
      // Refused before libcurl reads a byte of the body, so the connection is
      // closed rather than kept for the next request.
      self->malformed_ = e;
      return 0;
    } else {
      self->hold_ = LongerThanRound(length);
      self->FinishHeaders();
    }
    return total;
  }
  if ((line[0] == ' ' || line[0] == '\t') && !self->fields_.empty()) {
    // An obsolete folded continuation of the previous header's value.
    self->fields_.back().second.append(" ").append(Trim(line));
    return total;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    self->fields_.emplace_back(std::string(Trim(line.substr(0, colon))),
                               std::string(Trim(line.substr(colon + 1))));
  }
  return total;
}

size_t Transfer::DataCallback(char* data, size_t size, size_t n, void* self_ptr) {
  auto* self = static_cast<Transfer*>(self_ptr);
  self->CalledFromPerform();
  const size_t total = size * n;
  // Close takes in what has already come, whether the context has ended or
  // not: its one round does not wait.
  if (self->closed_) return total;
  if (self->Expired()) return 0;
  // Only the final response has a body.
  if (!self->in_final_block_) return total;
  if (self->hold_) {
    // No reader is there yet: libcurl keeps this piece and stops reading.
    self->hold_ = false;
    self->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (self->take_ != nullptr) {
    if (!self->Hand(*self->take_, std::string_view(data, total))) {
      // Stopped: the rest of this round is staged. Thrown: no exception may
      // unwind through libcurl, so the transfer is aborted and ReadEach
      // rethrows it once libcurl has returned.
      self->take_ = nullptr;
      if (self->take_exception_) return 0;
    }
    return total;
  }
  // A waiting reader's room comes first: nothing is staged while it waits,
  // so the bytes keep their order.
  Sink& sink = self->direct_;
  const size_t direct = std::min(total, sink.room - sink.used);
  if (direct > 0) sink.Put(data, direct);
  if (direct < total) {
    if (self->buffer_pos_ == self->buffer_.size()) {
      self->buffer_.clear();
      self->buffer_pos_ = 0;
    }
    self->buffer_.append(data + direct, total - direct);
  }
  return total;
}

// A reused connection that closes or resets before the answer begins makes
// libcurl send the request again on a new one. That is safe only for an
// idempotent method, and then once: a POST may have been acted on although
// no answer came, so whether to send it again is the caller's decision.
int Transfer::PrereqCallback(void* self_ptr, char* /*conn_primary_ip*/, char* /*conn_local_ip*/,
                             int /*conn_primary_port*/, int /*conn_local_port*/) {
  auto* self = static_cast<Transfer*>(self_ptr);
  self->CalledFromPerform();
  ++self->sends_;
  if (self->sends_ > (self->resendable_ ? 2 : 1)) {
    self->resend_refused_ = true;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

Error Transfer::PerformOnce() {
  int running = 0;
  CURLMcode mc = curl_multi_perform(handle_->multi.get(), &running);
  if (mc != CURLM_OK) return Error::New(curl_multi_strerror(mc));
  int queued = 0;
  while (CURLMsg* m = curl_multi_info_read(handle_->multi.get(), &queued)) {
    if (m->msg == CURLMSG_DONE) {
      done_ = true;
      result_ = m->data.result;
    }
  }
  return Error();
}

void Transfer::Wait() {
  int wait_ms = kMaxWaitMs;
  if (auto deadline = ctx_.Deadline()) {
    // Compared first, so that no difference of far-apart time points is taken.
    const Clock::time_point now = Clock::now();
    const int64_t left =
        *deadline <= now ? 0
                         : std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
    wait_ms = static_cast<int>(std::clamp<int64_t>(left, 0, kMaxWaitMs));
  }
  // A cancellation from another thread wakes the poll; one that came before
  // the watch was in place is seen here.
  CURLM* multi = handle_->multi.get();
  const internal::CancelWatch watch(
      ctx_, [](void* m) { curl_multi_wakeup(static_cast<CURLM*>(m)); }, multi);
  if (ctx_.Err()) return;
  curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
}

Error Transfer::AwaitHeaders(CURLcode* code) {
  internal::MutexLock lock(mu_);
  *code = CURLE_OK;
  for (;;) {
    if (Error e = ctx_.Err()) return e;
    if (Error e = PerformOnce()) return e;
    // A transfer that broke off after the final headers still gives a
    // response; its body reader reports the break.
    if (headers_done_) return Error();
    if (done_) {
      *code = result_;
      if (abort_err_) return abort_err_;
      if (malformed_) return malformed_;
      if (resend_refused_) {
        return NewTransportFailure(FailureKind::kConnection,
                                   "connection closed before the answer began; not sent again");
      }
      if (out_of_memory_) return Error::New("out of memory");
      if (result_ == CURLE_OUT_OF_MEMORY && MemoryToSpare()) {
        return NewTransportFailure(FailureKind::kTooLarge, "response header too large");
      }
      if (result_ != CURLE_OK) {
        return CurlError(handle_->easy.get(), result_, errbuf_, proxy_address_);
      }
      FinishHeaders();
      return Error();
    }
    Wait();
  }
}

void Transfer::Release() {
  hold_ = false;
  paused_ = false;  // a held piece goes with the transfer
  if (!handle_) return;
  if (attached_) curl_multi_remove_handle(handle_->multi.get(), handle_->easy.get());
  attached_ = false;
  // The address goes with this transfer; the entry keeps no pointer to it.
  if (address_) curl_easy_setopt(handle_->easy.get(), CURLOPT_CURLU, nullptr);
  if (buffer_pos_ == buffer_.size() && buffer_.capacity() <= kMaxKeptStaging) {
    buffer_.clear();
    buffer_pos_ = 0;
    handle_->staging.swap(buffer_);
  }
  pool_->Put(std::move(handle_));
}

void Transfer::ReleaseIfDone() {
  internal::MutexLock lock(mu_);
  // With body bytes still staged the entry waits until they are read, so
  // that its staging buffer goes back with it.
  if (done_ && buffer_pos_ == buffer_.size()) Release();
}

void Transfer::Discard(size_t limit) {
  internal::MutexLock lock(mu_);
  Resume();
  while (handle_ && !done_ && buffer_.size() <= limit && ctx_.Err().ok()) {
    if (!PerformOnce().ok()) break;
    if (!done_) Wait();
  }
  buffer_.clear();
  buffer_pos_ = 0;
  Release();
}

Error Transfer::BodyError() const {
  if (abort_err_) return abort_err_;
  if (out_of_memory_) return Error::New("out of memory");
  if (result_ == CURLE_PARTIAL_FILE) {
    return ErrUnexpectedEOF();
  }
  return CurlError(handle_ ? handle_->easy.get() : nullptr, result_, errbuf_, proxy_address_);
}

bool Transfer::Waiting(bool each) const {
  if (done_) return false;
  return each ? take_ != nullptr : buffer_pos_ == buffer_.size() && direct_.used == 0;
}

Error Transfer::ReadFromNetwork(bool each) {
  while (Waiting(each)) {
    if (!handle_) return ErrCanceled();
    if (Error e = PerformOnce()) {
      Release();
      return e;
    }
    if (!Waiting(each)) break;
    if (Error e = ctx_.Err()) {
      Release();
      return e;
    }
    Wait();
  }
  return Error();
}

size_t Transfer::Read(char* buf, size_t len, Error* err) {
  return ReadInto(Sink{.buf = buf, .room = len}, err);
}

size_t Transfer::ReadAppend(std::string* out, size_t max_size, Error* err) {
  return ReadInto(Sink{.str = out, .room = max_size - std::min(max_size, out->size())}, err);
}

size_t Transfer::ReadInto(Sink sink, Error* err) {
  if (InsideTake()) {
    *err = ErrInsideTake();
    return 0;
  }
  internal::MutexLock lock(mu_);
  *err = Error();
  if (closed_) {
    *err = ErrBodyReadAfterClose();
    return 0;
  }
  if (Error e = ctx_.Err()) {
    Release();
    *err = e;
    return 0;
  }
  if (buffer_pos_ == buffer_.size() && !done_) {
    // Nothing is staged: what arrives now is copied once, into the sink.
    direct_ = sink;
    Resume();
    *err = ReadFromNetwork(/*each=*/false);
    const size_t n = direct_.used;
    direct_ = Sink();
    if (*err) {
      // What came in the round that failed is dropped, as it is when it
      // was staged.
      if (sink.str != nullptr) sink.str->resize(sink.str->size() - n);
      return 0;
    }
    if (n > 0) {
      if (done_ && buffer_pos_ == buffer_.size()) Release();
      return n;
    }
  }
  if (buffer_pos_ < buffer_.size()) {
    const size_t n = std::min(sink.room, buffer_.size() - buffer_pos_);
    sink.Put(buffer_.data() + buffer_pos_, n);
    buffer_pos_ += n;
    if (done_ && buffer_pos_ == buffer_.size()) Release();
    return n;
  }
  // done_ and nothing buffered: the end of the body, or how it broke off.
  if (result_ != CURLE_OK) *err = BodyError();
  Release();
  return 0;
}

bool Transfer::InsideTake() const { return tls_taking == this; }

bool Transfer::Hand(const Take& take, std::string_view piece) {
  const Transfer* outer = std::exchange(tls_taking, this);
  bool more = false;
  try {
    more = take(piece);
  } catch (...) {
    take_exception_ = std::current_exception();
  }
  tls_taking = outer;
  return more;
}

void Transfer::RethrowFromTake() {
  Release();
  // Finished as having failed, even when all of it had come: later reads
  // report why.
  abort_err_ = Error::New("http: response body reading ended by an exception");
  done_ = true;
  result_ = CURLE_ABORTED_BY_CALLBACK;
  std::rethrow_exception(std::exchange(take_exception_, nullptr));
}

Error Transfer::ReadEach(const Take& take) {
  if (InsideTake()) return ErrInsideTake();
  internal::MutexLock lock(mu_);
  if (closed_) return ErrBodyReadAfterClose();
  if (Error e = ctx_.Err()) {
    Release();
    return e;
  }
  // What is staged came first, and is handed over whole.
  if (buffer_pos_ < buffer_.size()) {
    const std::string_view staged = std::string_view(buffer_).substr(buffer_pos_);
    buffer_pos_ = buffer_.size();
    const bool more = Hand(take, staged);
    if (take_exception_) RethrowFromTake();
    if (!more) {
      if (done_) Release();
      return Error();
    }
  }
  if (!done_) {
    take_ = &take;
    Error err;
    try {
      Resume();
      err = ReadFromNetwork(/*each=*/true);
    } catch (...) {
      take_ = nullptr;  // no callback may find the caller's function after it has gone
      throw;
    }
    const bool stopped = take_ == nullptr;
    take_ = nullptr;
    if (take_exception_) RethrowFromTake();
    if (err) return err;
    if (stopped) {
      if (done_ && buffer_pos_ == buffer_.size()) Release();
      return Error();
    }
  }
  // done_ and everything handed over: the end of the body, or how it broke off.
  Error err;
  if (result_ != CURLE_OK) err = BodyError();
  Release();
  return err;
}

Error Transfer::Close() {
  if (InsideTake()) return ErrInsideTake();
  internal::MutexLock lock(mu_);
  closed_ = true;
  // The rest of a body often arrived with the headers: finishing it here
  // keeps the connection for the next request. One round that does not wait
  // takes what is in the socket already, and drops it.
  Resume();
  if (handle_ && attached_ && !done_) (void)PerformOnce();  // failing costs only the connection
  buffer_.clear();
  buffer_pos_ = 0;
  Release();
  return Error();
}

}  // namespace httpclient
