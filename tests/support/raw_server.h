// A TCP server on 127.0.0.1 or ::1 (port chosen by the system, or given) whose behaviour a
// test scripts per connection, for faults that need byte-level control:
// never answering, sending headers and then nothing, declaring more bytes
// than it sends, dropping the connection, or holding the body back until the
// test releases it. Each accepted connection runs the handler on a thread of
// its own; the server counts the connections it accepted.
//
//   testsupport::RawServer s(testsupport::scripts::NeverAnswer());
//   ... request s.URL() + "/x" ...
//   EXPECT_EQ(s.Accepted(), 1);
//
// Destroying the server (or Stop()) wakes every blocked handler and joins it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace testsupport {

class RawServer;

class RawConnection {
 public:
  // Reads one request: the head through its blank line, then as many body
  // bytes as its Content-Length declares. Returns "" when the peer closed.
  std::string ReadRequest();
  // Writes all of `data`; false when the peer is gone.
  bool Write(std::string_view data);
  // Blocks until the test calls RawServer::Release() (or the server stops).
  void WaitForRelease();
  // Keeps the connection open and silent until the server stops.
  void HoldUntilStopped();
  // Reads until the peer closes (or the server stops) and returns every byte
  // that came after the requests read so far.
  std::string ReadUntilClosed();
  // Closes the connection now.
  void Close();
  // 0 for the first connection the server accepted, 1 for the next, ...
  int index() const { return index_; }
  // The socket, for handlers that move bytes themselves, and the bytes
  // already read past the last request (which such a handler must pass on).
  int fd() const { return fd_; }
  std::string TakePending() { return std::exchange(pending_, std::string()); }

 private:
  friend class RawServer;
  RawConnection(RawServer* server, int fd, int index) : server_(server), fd_(fd), index_(index) {}

  RawServer* server_;
  int fd_;
  int index_;
  std::string pending_;  // bytes read past the last request
};

class RawServer {
 public:
  using Handler = std::function<void(RawConnection&)>;

  enum class Loopback { kIPv4, kIPv6 };  // 127.0.0.1 or ::1

  explicit RawServer(Handler handler);  // listening on 127.0.0.1 once constructed
  // On `loopback`'s address and `port` (0: one the system chooses).
  RawServer(Handler handler, Loopback loopback, int port);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int port() const { return port_; }
  std::string URL() const;  // "http://127.0.0.1:<port>" or "http://[::1]:<port>"
  int Accepted() const { return accepted_.load(); }

  // Lets every WaitForRelease(), now and later, return.
  void Release();
  // Waits (up to `timeout_ms`) until the server has accepted `n` connections.
  bool WaitAccepted(int n, int timeout_ms = 5000);
  void Stop();

 private:
  friend class RawConnection;
  void AcceptLoop();

  Handler handler_;
  bool ipv6_ = false;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::thread acceptor_;

  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  bool stopped_ = false;
  std::list<int> open_fds_;
  std::list<std::thread> workers_;
};

// Ready-made handlers.
namespace scripts {
// Accepts, reads the request, and never answers.
RawServer::Handler NeverAnswer();
// Answers with `head` (status line and headers through the blank line), then
// stays silent with the connection open.
RawServer::Handler HeadersThenSilence(std::string head);
// Declares `declared` bytes of body, sends `sent` (shorter), then closes.
RawServer::Handler ShortBody(size_t declared, std::string sent);
// Reads the request and closes the connection without a byte of answer.
RawServer::Handler DropConnection();
// Sends `head`, waits for Release(), then sends `body` (and keeps serving
// further requests on the connection the same way).
RawServer::Handler HoldBodyUntilReleased(std::string head, std::string body);
// Answers every request on the connection with `response`.
RawServer::Handler Respond(std::string response);
// Answers with `head`, then `chunk` over and over until the client goes away.
RawServer::Handler Endless(std::string head, std::string chunk);
// Sends `head`, then one more byte of `trickle` (cycling) every `gap`, for as
// long as the client listens.
RawServer::Handler Trickle(std::string head, std::string trickle, std::chrono::milliseconds gap);
}  // namespace scripts

}  // namespace testsupport
