// One accepted client connection, plain TCP or TLS, on a non-blocking socket:
// every read and write waits at most until a deadline the caller gives, so a
// client that trickles bytes or stops reading cannot hold the connection's
// thread longer than the caller allows.
#pragma once

#include <openssl/ssl.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace devserver {

using Deadline = std::chrono::steady_clock::time_point;

// A server TLS context with the certificate chain and key from PEM files.
class TlsContext {
 public:
  // Returns nothing (and says why in `error`) when a file cannot be loaded or
  // the key does not belong to the certificate.
  static std::unique_ptr<TlsContext> Load(const std::string& cert_file, const std::string& key_file,
                                          std::string* error);
  SSL_CTX* get() const { return ctx_.get(); }

 private:
  struct FreeCtx {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
  };
  std::unique_ptr<SSL_CTX, FreeCtx> ctx_;
};

class Connection {
 public:
  // Takes ownership of `fd`. With `tls` the connection speaks TLS once
  // Handshake has succeeded. `stopping` is asked while waiting; when it says
  // true, the wait ends as if its deadline had passed.
  Connection(int fd, SSL_CTX* tls, std::function<bool()> stopping);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The TLS handshake (nothing for plain TCP). False when it fails or
  // `deadline` passes first.
  bool Handshake(Deadline deadline);

  // Reads up to `size` bytes: the count (> 0), 0 at the end of the stream, -1
  // on an error or when `deadline` passes first.
  ssize_t Read(char* buf, size_t size, Deadline deadline);

  // Writes all `size` bytes: `size`, or -1 on an error or when `deadline`
  // passes first.
  ssize_t Write(const char* data, size_t size, Deadline deadline);

  // Whether bytes can be read (or the stream's end seen) before `deadline`.
  bool WaitReadable(Deadline deadline);
  bool WaitWritable(Deadline deadline);

  // After a refusal: ends the sending side and reads what the client still
  // sends, dropping it, until it stops, `max_bytes` were dropped or `deadline`
  // passes, so the client can read the refusal before the socket closes (a
  // socket closed with unread data resets the connection).
  void Linger(size_t max_bytes, Deadline deadline);

  int fd() const { return fd_; }

 private:
  // Waits for `events` on the socket, in slices so that stopping is noticed.
  bool Wait(short events, Deadline deadline);
  void SendCloseNotify();

  struct FreeSsl {
    void operator()(SSL* s) const { SSL_free(s); }
  };
  int fd_;
  std::unique_ptr<SSL, FreeSsl> ssl_;
  std::function<bool()> stopping_;
  bool handshake_done_ = false;
  bool close_notify_sent_ = false;
};

}  // namespace devserver
