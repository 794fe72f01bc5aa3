/*
 * Listens on a loopback address and hands each accepted connection to the test's handler on its
 * own thread. The acceptor, the handlers and the test share the released and stopped flags, the
 * descriptor list and one condition variable, under a single mutex. Handlers block either in a
 * socket call, which a shutdown wakes, or on the condition variable, which a notify wakes; Stop
 * does both before it joins. The ready-made scripts are built from the same connection methods a
 * test's own handler uses.
 */
#include "support/raw_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace testsupport {
namespace {

// The leading newline in the pattern keeps a name such as X-Content-Length from matching. The
// pattern is 16 characters long, so p + 16 is where the value starts; strtoull skips the blank
// before it. Without the header the length is 0.
size_t DeclaredLength(std::string_view head) {
  // Header names are compared without regard to letter case.
  std::string lower(head);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t p = lower.find("\ncontent-length:");
  if (p == std::string::npos) return 0;
  return static_cast<size_t>(std::strtoull(lower.c_str() + p + 16, nullptr, 10));
}

}  // namespace

std::string RawConnection::ReadRequest() {
  char buf[4096];
  size_t end;
  while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return "";
    pending_.append(buf, static_cast<size_t>(n));
  }
  // `end` is the offset of the blank line's "\r\n\r\n". For "GET / HTTP/1.1" without headers end
  // is 14 and total is 18; bytes past total stay in pending_ for the next call. The head passed on
  // keeps its last line break.
  const size_t total = end + 4 + DeclaredLength(std::string_view(pending_).substr(0, end + 2));
  while (pending_.size() < total) {
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return "";
    pending_.append(buf, static_cast<size_t>(n));
  }
  std::string req = pending_.substr(0, total);
  pending_.erase(0, total);
  return req;
}

bool RawConnection::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void RawConnection::WaitForRelease() {
  std::unique_lock lock(server_->mu_);
  // released_ is not reset, so after one Release() later waits return at once.
  server_->cv_.wait(lock, [this] { return server_->released_ || server_->stopped_; });
}

void RawConnection::HoldUntilStopped() {
  std::unique_lock lock(server_->mu_);
  server_->cv_.wait(lock, [this] { return server_->stopped_; });
}

std::string RawConnection::ReadUntilClosed() {
  std::string rest = std::move(pending_);
  pending_.clear();
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return rest;
    rest.append(buf, static_cast<size_t>(n));
  }
}

// Only shuts the socket down. The descriptor stays in open_fds_ until Stop() closes it, so its
// number cannot be reused while Stop() may still act on it.
void RawConnection::Close() { ::shutdown(fd_, SHUT_RDWR); }

RawServer::RawServer(Handler handler) : RawServer(std::move(handler), Loopback::kIPv4, 0) {}

RawServer::RawServer(Handler handler, Loopback loopback, int port)
    : handler_(std::move(handler)), ipv6_(loopback == Loopback::kIPv6) {
  listen_fd_ = ::socket(ipv6_ ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("raw server: socket");
  sockaddr_storage addr{};
  socklen_t len = 0;
  if (ipv6_) {
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&addr);
    a6->sin6_family = AF_INET6;
    a6->sin6_addr = in6addr_loopback;
    a6->sin6_port = htons(static_cast<uint16_t>(port));
    len = sizeof *a6;
  } else {
    auto* a4 = reinterpret_cast<sockaddr_in*>(&addr);
    a4->sin_family = AF_INET;
    a4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a4->sin_port = htons(static_cast<uint16_t>(port));
    len = sizeof *a4;
  }
  // getsockname overwrites addr with the bound address, which is how a requested port of 0 becomes
  // the real one.
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(listen_fd_, 128) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error(ipv6_ ? "raw server: bind [::1]" : "raw server: bind 127.0.0.1");
  }
  port_ = ntohs(ipv6_ ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                      : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  // Started last, because the loop uses listen_fd_ and the members under mu_ right away.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

RawServer::~RawServer() { Stop(); }

std::string RawServer::URL() const {
  return (ipv6_ ? "http://[::1]:" : "http://127.0.0.1:") + std::to_string(port_);
}

void RawServer::AcceptLoop() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      std::lock_guard lock(mu_);
      // Stop() sets the flag before it shuts the listening socket, so a failure caused by it ends
      // the loop; after other failures accept is tried again.
      if (stopped_) return;
      continue;
    }
    std::lock_guard lock(mu_);
    // Checked under the lock that Stop() takes: a connection is either listed before Stop() shuts
    // the listed ones, or closed here.
    if (stopped_) {
      ::close(fd);
      return;
    }
    // fetch_add returns the old value, so the first connection gets index 0. Counting under mu_
    // keeps WaitAccepted from missing the notification.
    const int index = accepted_.fetch_add(1);
    open_fds_.push_back(fd);
    cv_.notify_all();
    // All workers call the same handler_ object, so state it captures by reference needs its own
    // locking.
    workers_.emplace_back([this, fd, index] {
      RawConnection conn(this, fd, index);
      handler_(conn);
      ::shutdown(fd, SHUT_RDWR);
    });
  }
}

void RawServer::Release() {
  std::lock_guard lock(mu_);
  released_ = true;
  cv_.notify_all();
}

bool RawServer::WaitAccepted(int n, int timeout_ms) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                      [&] { return accepted_.load() >= n; });
}

// The lock is released before joining because the threads need it to finish. The acceptor goes
// first, as it adds workers; descriptors are closed once nobody uses them. A handler must not call
// this, since its thread would join itself.
void RawServer::Stop() {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    stopped_ = true;
    // Wake the acceptor and every handler blocked in a read.
    ::shutdown(listen_fd_, SHUT_RDWR);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    cv_.notify_all();
  }
  acceptor_.join();
  for (std::thread& t : workers_) t.join();
  for (int fd : open_fds_) ::close(fd);
  ::close(listen_fd_);
}

namespace scripts {

RawServer::Handler NeverAnswer() {
  return [](RawConnection& c) {
    c.ReadRequest();
    c.HoldUntilStopped();
  };
}

RawServer::Handler HeadersThenSilence(std::string head) {
  return [head](RawConnection& c) {
    if (c.ReadRequest().empty()) return;
    c.Write(head);
    c.HoldUntilStopped();
  };
}

// With declared = 100 and sent = "abc" the client sees the connection end after 3 of 100 bytes.
RawServer::Handler ShortBody(size_t declared, std::string sent) {
  return [declared, sent](RawConnection& c) {
    if (c.ReadRequest().empty()) return;
    c.Write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(declared) + "\r\n\r\n" + sent);
    c.Close();
  };
}

RawServer::Handler DropConnection() {
  return [](RawConnection& c) {
    c.ReadRequest();
    c.Close();
  };
}

// Only answers before Release() are held back; later ones send head and body without a pause.
RawServer::Handler HoldBodyUntilReleased(std::string head, std::string body) {
  return [head, body](RawConnection& c) {
    while (!c.ReadRequest().empty()) {
      if (!c.Write(head)) return;
      c.WaitForRelease();
      if (!c.Write(body)) return;
    }
  };
}

RawServer::Handler Respond(std::string response) {
  return [response](RawConnection& c) {
    while (!c.ReadRequest().empty()) {
      if (!c.Write(response)) return;
    }
  };
}

// The write fails once the client is gone or Stop() has shut the socket, which ends the loop.
RawServer::Handler Endless(std::string head, std::string chunk) {
  return [head, chunk](RawConnection& c) {
    if (c.ReadRequest().empty() || !c.Write(head)) return;
    while (c.Write(chunk)) {
    }
  };
}

// `trickle` must not be empty, as its size is the divisor; "ab" goes out as a, b, a, b. Stop()
// does not cut a sleep short, so joining can take up to one gap.
RawServer::Handler Trickle(std::string head, std::string trickle, std::chrono::milliseconds gap) {
  return [head, trickle, gap](RawConnection& c) {
    if (c.ReadRequest().empty() || !c.Write(head)) return;
    for (size_t i = 0; c.Write(std::string_view(trickle).substr(i % trickle.size(), 1)); ++i) {
      std::this_thread::sleep_for(gap);
    }
  };
}

}  // namespace scripts
}  // namespace testsupport
