#include "guarded_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace devserver {
namespace {

using Clock = std::chrono::steady_clock;

// What a refused client may still send, read and dropped so that it sees the
// refusal rather than a reset connection.
constexpr size_t kLingerBytes = size_t{1} << 20;
constexpr std::chrono::milliseconds kLingerTime{1000};

void PeerOrLocal(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  const int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                      : getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  if (rc != 0) return;
  char text[INET6_ADDRSTRLEN] = "";
  if (addr.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
    if (inet_ntop(AF_INET, &a->sin_addr, text, sizeof text) != nullptr) ip = text;
    port = ntohs(a->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
    if (inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text) != nullptr) ip = text;
    port = ntohs(a->sin6_port);
  }
}

// The library's view of one request on a connection: the head (and whatever
// followed it) from the buffer the server read it into, then the socket.
class BufferedStream : public httplib::Stream {
 public:
  BufferedStream(Connection& conn, std::string& buffer, Deadline read_deadline,
                 std::chrono::milliseconds io_timeout)
      : conn_(conn), buffer_(buffer), read_deadline_(read_deadline), io_timeout_(io_timeout) {}

  // How much of the buffer the library has taken.
  size_t consumed() const { return consumed_; }

  bool is_readable() const override {
    return consumed_ < buffer_.size() || conn_.WaitReadable(read_deadline_);
  }
  bool is_writable() const override { return conn_.WaitWritable(Clock::now() + io_timeout_); }

  ssize_t read(char* ptr, size_t size) override {
    if (consumed_ < buffer_.size()) {
      const size_t n = std::min(size, buffer_.size() - consumed_);
      std::memcpy(ptr, buffer_.data() + consumed_, n);
      consumed_ += n;
      return static_cast<ssize_t>(n);
    }
    return conn_.Read(ptr, size, read_deadline_);
  }
  ssize_t write(const char* ptr, size_t size) override {
    return conn_.Write(ptr, size, Clock::now() + io_timeout_);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    PeerOrLocal(conn_.fd(), true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    PeerOrLocal(conn_.fd(), false, ip, port);
  }
  socket_t socket() const override { return conn_.fd(); }

 private:
  Connection& conn_;
  const std::string& buffer_;
  Deadline read_deadline_;  // for everything read after the head
  std::chrono::milliseconds io_timeout_;
  size_t consumed_ = 0;
};

}  // namespace

GuardedServer::GuardedServer(SSL_CTX* tls, GuardOptions options)
    : tls_(tls), options_(std::move(options)) {}

bool GuardedServer::SetListenBacklog(int backlog) {
  // Listening again on a listening socket only changes its backlog.
  return ::listen(svr_sock_, backlog) == 0;
}

bool GuardedServer::Stopping() const { return svr_sock_ == INVALID_SOCKET; }

GuardedServer::HeadRead GuardedServer::ReadHead(Connection& conn, std::string& buffer,
                                                Deadline deadline) {
  HeadScanner scanner(options_.limits);
  char chunk[4096];
  for (;;) {
    switch (scanner.Scan(buffer)) {
      case HeadState::kComplete:
        return HeadRead::kComplete;
      case HeadState::kTooLarge:
        return HeadRead::kTooLarge;
      case HeadState::kIncomplete:
        break;
    }
    // Never more than one byte past the size limit: enough to tell.
    const size_t room = options_.limits.max_bytes + 1 - buffer.size();
    const ssize_t n = conn.Read(chunk, std::min(room, sizeof chunk), deadline);
    if (n == 0) return HeadRead::kClosed;
    if (n < 0) {
      // A client that sent nothing and went quiet is an idle connection, not
      // a request that ran out of time; either way it is closed.
      return buffer.empty() || Stopping() ? HeadRead::kClosed : HeadRead::kTimedOut;
    }
    buffer.append(chunk, static_cast<size_t>(n));
  }
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
  Connection conn(sock, tls_, [this] { return Stopping(); });
  Deadline deadline = Clock::now() + options_.head_deadline;
  if (!conn.Handshake(deadline)) return false;

  std::string buffer;  // bytes received and not yet taken by the library
  bool ok = false;
  for (size_t left = keep_alive_max_count_; left > 0 && !Stopping(); --left) {
    const HeadRead head = ReadHead(conn, buffer, deadline);
    if (head == HeadRead::kClosed) break;
    if (head != HeadRead::kComplete) {
      const std::string answer = options_.refusal(head == HeadRead::kTooLarge ? 431 : 408);
      if (conn.Write(answer.data(), answer.size(), Clock::now() + options_.io_timeout) >= 0) {
        conn.Linger(kLingerBytes, Clock::now() + kLingerTime);
      }
      break;
    }
    BufferedStream stream(conn, buffer, Clock::now() + options_.body_deadline, options_.io_timeout);
    bool connection_closed = false;
    ok = process_request(stream, /*close_connection=*/left == 1, connection_closed, nullptr);
    buffer.erase(0, stream.consumed());
    if (!ok || connection_closed) break;
    deadline = Clock::now() + options_.head_deadline;
  }
  return ok;
}

}  // namespace devserver
