// The HTTP server of the dev server: cpp-httplib's routing and handlers, with
// the reading of each request's head taken over so that a client cannot hold
// a connection or memory without limit before its request is even parsed.
//
// For every request the server itself reads the request line and headers
// into a bounded buffer, under a total deadline: the head must be complete
// within `head_deadline` of the connection being taken up (for a later
// request on a kept-alive connection, of the previous answer), however
// slowly the bytes arrive; a body has a deadline of its own. A head past the
// limits is refused with 431, one past the deadline with 408, and the
// connection is closed. Only a complete
// head within the limits reaches the library, which parses it again from the
// buffer and reads any body from the connection. TLS is done here as well,
// its handshake counting against the same deadline.
#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <string>

#include "connection.h"
#include "request_head.h"

namespace devserver {

struct GuardOptions {
  HeadLimits limits;
  std::chrono::milliseconds head_deadline{5000};
  // Longest wait for each write of an answer.
  std::chrono::milliseconds io_timeout{5000};
  // A body, when there is one, must have arrived this long after its head.
  std::chrono::milliseconds body_deadline{5000};
  // The whole HTTP answer (status line, headers, body) that refuses a head
  // with `status` (408 or 431); it is also the place to log the refusal.
  std::function<std::string(int status)> refusal;
};

class GuardedServer : public httplib::Server {
 public:
  // `tls` (not owned, may be null) makes it an HTTPS server.
  GuardedServer(SSL_CTX* tls, GuardOptions options);

  // Lengthens the queue of connections waiting to be accepted (the library
  // listens with a queue of 5). When the queue is full, the system drops new
  // connection attempts and clients retry only after a second or more, so a
  // burst of connections, such as slow clients opening many at once, would
  // delay everyone's connect. Call after binding.
  bool SetListenBacklog(int backlog);

 private:
  enum class HeadRead { kComplete, kTooLarge, kTimedOut, kClosed };

  bool process_and_close_socket(socket_t sock) override;
  HeadRead ReadHead(Connection& conn, std::string& buffer, Deadline deadline);
  bool Stopping() const;

  SSL_CTX* tls_;
  GuardOptions options_;
};

}  // namespace devserver
