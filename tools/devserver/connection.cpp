/*
 * Moves bytes over one accepted socket, plain or TLS, so that no wait outlasts the caller's
 * deadline. Each operation is tried first; if the non-blocking socket cannot proceed, Wait polls
 * for the direction needed and the operation is tried again. On a TLS connection Read and Write
 * refuse to work until Handshake has succeeded, while a plain one is ready at once. Linger and the
 * destructor both end the TLS side through SendCloseNotify.
 */
#include "connection.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace devserver {
namespace {

// How often a wait looks at whether the server is stopping.
constexpr std::chrono::milliseconds kWaitSlice{100};

}  // namespace

std::unique_ptr<TlsContext> TlsContext::Load(const std::string& cert_file,
                                             const std::string& key_file, std::string* error) {
  auto c = std::make_unique<TlsContext>();
  c->ctx_.reset(SSL_CTX_new(TLS_server_method()));
  // The chain stops at the first failure. The key check comes last because it compares the
  // certificate and key loaded before it.
  if (!c->ctx_ || SSL_CTX_set_min_proto_version(c->ctx_.get(), TLS1_2_VERSION) != 1 ||
      SSL_CTX_use_certificate_chain_file(c->ctx_.get(), cert_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(c->ctx_.get(), key_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(c->ctx_.get()) != 1) {
    // OpenSSL's error queue belongs to the thread, so entries left here could be blamed on a
    // later, unrelated call.
    ERR_clear_error();
    *error = "cannot load TLS certificate or key";
    return nullptr;
  }
  SSL_CTX_set_options(c->ctx_.get(), SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  // Writes of one buffer may need several calls on a non-blocking socket.
  SSL_CTX_set_mode(c->ctx_.get(), SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  return c;
}

Connection::Connection(int fd, SSL_CTX* tls, std::function<bool()> stopping)
    : fd_(fd), stopping_(std::move(stopping)) {
  const int flags = fcntl(fd_, F_GETFL, 0);
  if (flags >= 0) (void)fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  if (tls != nullptr) {
    ssl_.reset(SSL_new(tls));
    // If SSL_new or SSL_set_fd fails, ssl_ is empty but handshake_done_ stays false, so Handshake,
    // Read and Write all fail. The connection never falls back to plain text.
    if (ssl_ && SSL_set_fd(ssl_.get(), fd_) != 1) ssl_.reset();
  } else {
    handshake_done_ = true;
  }
}

Connection::~Connection() {
  SendCloseNotify();
  // Freed before the descriptor is closed; SSL_set_fd does not make the SSL object its owner, so
  // close is still needed.
  ssl_.reset();
  (void)shutdown(fd_, SHUT_RDWR);
  (void)close(fd_);
}

bool Connection::Wait(short events, Deadline deadline) {
  for (;;) {
    if (stopping_ && stopping_()) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The time left is cut to whole milliseconds, so under 1 ms counts as passed. With 250 ms
    // left, the polls last at most 100, 100 and about 50 ms.
    if (left.count() <= 0) return false;
    pollfd p{fd_, events, 0};
    const int n = poll(&p, 1, static_cast<int>(std::min(left, kWaitSlice).count()));
    if (n > 0) return true;  // ready, or an error the next call will report
    if (n < 0 && errno != EINTR) return false;
  }
}

bool Connection::Handshake(Deadline deadline) {
  if (handshake_done_) return true;
  if (!ssl_) return false;
  for (;;) {
    // SSL_get_error also looks at the thread's error queue, so a stale entry would turn a mere
    // "want read" into a failure.
    ERR_clear_error();
    const int r = SSL_accept(ssl_.get());
    if (r == 1) {
      handshake_done_ = true;
      return true;
    }
    const int e = SSL_get_error(ssl_.get(), r);
    if (e == SSL_ERROR_WANT_READ && Wait(POLLIN, deadline)) continue;
    if (e == SSL_ERROR_WANT_WRITE && Wait(POLLOUT, deadline)) continue;
    ERR_clear_error();
    return false;
  }
}

ssize_t Connection::Read(char* buf, size_t size, Deadline deadline) {
  if (!handshake_done_) return -1;
  const int want = static_cast<int>(std::min<size_t>(size, INT_MAX));
  for (;;) {
    if (ssl_) {
      ERR_clear_error();
      const int r = SSL_read(ssl_.get(), buf, want);
      if (r > 0) return r;
      const int e = SSL_get_error(ssl_.get(), r);
      // Only the peer's close_notify counts as a clean end over TLS; a connection cut without it
      // gives -1.
      if (e == SSL_ERROR_ZERO_RETURN) return 0;
      if (e == SSL_ERROR_WANT_READ && Wait(POLLIN, deadline)) continue;
      if (e == SSL_ERROR_WANT_WRITE && Wait(POLLOUT, deadline)) continue;
      ERR_clear_error();
      return -1;
    }
    const ssize_t n = recv(fd_, buf, static_cast<size_t>(want), 0);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && Wait(POLLIN, deadline)) continue;
    return -1;
  }
}

ssize_t Connection::Write(const char* data, size_t size, Deadline deadline) {
  if (!handshake_done_) return -1;
  size_t done = 0;
  while (done < size) {
    const size_t chunk = std::min<size_t>(size - done, INT_MAX);
    if (ssl_) {
      ERR_clear_error();
      const int r = SSL_write(ssl_.get(), data + done, static_cast<int>(chunk));
      if (r > 0) {
        done += static_cast<size_t>(r);
        continue;
      }
      const int e = SSL_get_error(ssl_.get(), r);
      // The retry passes the same pointer and length, since done has not moved, as OpenSSL
      // requires after an unfinished SSL_write.
      if (e == SSL_ERROR_WANT_WRITE && Wait(POLLOUT, deadline)) continue;
      if (e == SSL_ERROR_WANT_READ && Wait(POLLIN, deadline)) continue;
      ERR_clear_error();
      return -1;
    }
    const ssize_t n = send(fd_, data + done, chunk, MSG_NOSIGNAL);
    if (n >= 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && Wait(POLLOUT, deadline)) continue;
    return -1;
  }
  return static_cast<ssize_t>(size);
}

bool Connection::WaitReadable(Deadline deadline) {
  // Bytes already decrypted inside the SSL object no longer show on the socket, so poll alone
  // could wait for data that is at hand.
  if (ssl_ && SSL_pending(ssl_.get()) > 0) return true;
  return Wait(POLLIN, deadline);
}

bool Connection::WaitWritable(Deadline deadline) { return Wait(POLLOUT, deadline); }

void Connection::SendCloseNotify() {
  if (!ssl_ || !handshake_done_ || close_notify_sent_) return;
  // Set before the attempt, so the destructor does not repeat it after Linger.
  close_notify_sent_ = true;
  ERR_clear_error();
  (void)SSL_shutdown(ssl_.get());  // one try: the alert goes out if the socket takes it
  ERR_clear_error();
}

void Connection::Linger(size_t max_bytes, Deadline deadline) {
  SendCloseNotify();
  (void)shutdown(fd_, SHUT_WR);
  char buf[4096];
  for (size_t dropped = 0; dropped < max_bytes;) {
    if (!Wait(POLLIN, deadline)) return;
    // Reads the raw socket even under TLS: the bytes are only counted and dropped, so they need no
    // decrypting.
    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n == 0) return;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return;
    }
    dropped += static_cast<size_t>(n);
  }
}

}  // namespace devserver
