/*
 * Serves canned HTTP answers on loopback from one accepting thread and a fixed set of epoll
 * threads. The acceptor hands each new socket to a loop through a locked list and an eventfd; from
 * then on only that loop's thread touches the connection. Requests are parsed out of an input
 * buffer and answered by queueing pointers to strings built before any thread starts, so lookups
 * need no lock. One stop eventfd, written once and never read, stays readable and so ends the
 * acceptor and every loop.
 */
#include "bench_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string_view>

namespace bench {
namespace {

std::string Answer(int code, const char* reason, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(code) + " " + reason +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// The value of Content-Length in a request head, or 0.
size_t DeclaredLength(std::string_view head) {
  for (size_t at = head.find("\r\n"); at != std::string_view::npos;
       at = head.find("\r\n", at + 2)) {
    // On the last header line the inner find gives npos; the huge count that results is clamped by
    // substr to the rest of the head.
    std::string_view line = head.substr(at + 2, head.find("\r\n", at + 2) - at - 2);
    constexpr std::string_view kName = "content-length:";
    if (line.size() <= kName.size()) continue;
    bool match = true;
    for (size_t i = 0; i < kName.size() && match; ++i) {
      // Setting bit 0x20 lowers ASCII capitals and leaves '-' and ':' unchanged, so the name
      // matches in any case.
      match = (line[i] | 0x20) == kName[i];
    }
    if (match) return std::strtoull(std::string(line.substr(kName.size())).c_str(), nullptr, 10);
  }
  return 0;
}

}  // namespace

struct BenchServer::Loop {
  struct Conn {
    int fd;
    std::string in;
    // Points into the server's answers_ or not_found_, which must stay unchanged while loops run.
    std::deque<const std::string*> out;
    // Bytes of the front answer already sent.
    size_t out_pos = 0;
  };

  const BenchServer* server;
  int epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::mutex mu;
  std::vector<int> incoming;  // accepted, not yet registered
  std::thread thread;

  explicit Loop(const BenchServer* s) : server(s) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr;  // the wake-up
    epoll_ctl(epoll_fd, EPOLL_CTL_ADD, wake_fd, &ev);
    ev.data.ptr = this;  // the stop signal
    epoll_ctl(epoll_fd, EPOLL_CTL_ADD, server->stop_fd_, &ev);
    // Started last, once both eventfds are registered, because Run uses them at once.
    thread = std::thread([this] { Run(); });
  }
  ~Loop() {
    // Returns only after stop_fd_ has been written; the descriptors must outlive the thread that
    // polls them.
    thread.join();
    close(wake_fd);
    close(epoll_fd);
  }
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  void Add(int fd) {
    {
      std::lock_guard lock(mu);
      incoming.push_back(fd);
    }
    const uint64_t one = 1;
    (void)!write(wake_fd, &one, sizeof one);
  }

  void Watch(Conn* c, uint32_t events) const {
    epoll_event ev{};
    ev.events = events;
    // EPOLL_CTL_MOD replaces the user data too, so the pointer has to be set again.
    ev.data.ptr = c;
    epoll_ctl(epoll_fd, EPOLL_CTL_MOD, c->fd, &ev);
  }

  // Sends what is queued; false when the peer is gone.
  bool Flush(Conn* c) const {
    while (!c->out.empty()) {
      const std::string& a = *c->out.front();
      const ssize_t n = send(c->fd, a.data() + c->out_pos, a.size() - c->out_pos, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EAGAIN) {
          // The socket buffer is full: waiting for EPOLLOUT alone also pauses reading until the
          // queue has drained, and out_pos keeps the place.
          Watch(c, EPOLLOUT);
          return true;
        }
        return false;
      }
      c->out_pos += static_cast<size_t>(n);
      if (c->out_pos == a.size()) {
        c->out.pop_front();
        c->out_pos = 0;
      }
    }
    Watch(c, EPOLLIN);
    return true;
  }

  // Reads what arrived and queues an answer for each whole request.
  bool Receive(Conn* c) const {
    char buf[65536];
    for (;;) {
      const ssize_t n = recv(c->fd, buf, sizeof buf, 0);
      if (n == 0) return false;
      if (n < 0) {
        if (errno == EAGAIN) break;
        return false;
      }
      c->in.append(buf, static_cast<size_t>(n));
    }
    for (;;) {
      const size_t end = c->in.find("\r\n\r\n");
      if (end == std::string::npos) break;
      const std::string_view head(c->in.data(), end);
      // With the blank line at offset 42 and a Content-Length of 53, the request takes 42 + 4 + 53
      // = 99 bytes; fewer buffered bytes wait for the next read.
      const size_t whole = end + 4 + DeclaredLength(head);
      if (c->in.size() < whole) break;
      const size_t sp = head.find(' ');
      std::string_view target = head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
      target = target.substr(0, target.find('?'));
      auto it = server->answers_.find(std::string(target));
      c->out.push_back(it == server->answers_.end() ? &server->not_found_ : &it->second);
      // Comes after the lookup because head and target are views into this buffer. Pipelined
      // requests behind it move to the front for the next pass.
      c->in.erase(0, whole);
    }
    return Flush(c);
  }

  void Run() {
    std::vector<Conn*> conns;
    epoll_event events[64];
    for (bool stop = false; !stop;) {
      const int n = epoll_wait(epoll_fd, events, 64, -1);
      for (int i = 0; i < n; ++i) {
        void* p = events[i].data.ptr;
        if (p == this) {
          stop = true;
        } else if (p == nullptr) {
          // Reset before taking the list: Add pushes first and writes second, so a descriptor
          // missed here brings another wake-up.
          uint64_t v = 0;
          (void)!read(wake_fd, &v, sizeof v);
          std::lock_guard lock(mu);
          for (int fd : incoming) {
            auto* c = new Conn{fd, {}, {}, 0};
            conns.push_back(c);
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.ptr = c;
            // Level-triggered, so bytes that arrived before registration are still reported.
            epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &ev);
          }
          incoming.clear();
        } else {
          auto* c = static_cast<Conn*>(p);
          const bool ok = (events[i].events & EPOLLOUT) != 0 ? Flush(c) : Receive(c);
          if (!ok || (events[i].events & (EPOLLHUP | EPOLLERR)) != 0) {
            epoll_ctl(epoll_fd, EPOLL_CTL_DEL, c->fd, nullptr);
            close(c->fd);
            // Marks the connection for the sweep below.
            c->fd = -1;
          }
        }
      }
      // Closed connections are freed between rounds of events.
      for (auto it = conns.begin(); it != conns.end();) {
        if ((*it)->fd < 0) {
          delete *it;
          it = conns.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (Conn* c : conns) {
      close(c->fd);
      delete c;
    }
  }
};

BenchServer::BenchServer(const std::map<std::string, std::string>& bodies, int loops)
    : not_found_(Answer(404, "Not Found", "")) {
  for (const auto& [path, body] : bodies) answers_[path] = Answer(200, "OK", body);
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the kernel picks a free one, which getsockname then reports.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listen_fd_, 1024) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("bench server: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  // Must exist before the loops, whose constructor registers it.
  stop_fd_ = eventfd(0, EFD_CLOEXEC);
  for (int i = 0; i < loops; ++i) loops_.push_back(std::make_unique<Loop>(this));
  acceptor_ = std::thread([this] { Accept(); });
}

BenchServer::~BenchServer() {
  const uint64_t one = 1;
  (void)!write(stop_fd_, &one, sizeof one);
  // The acceptor goes first, since it calls Add on the loops; clearing them then joins their
  // threads, and only afterwards can the shared descriptors close.
  acceptor_.join();
  loops_.clear();
  close(listen_fd_);
  close(stop_fd_);
}

void BenchServer::Accept() {
  for (;;) {
    // Built anew each pass, so revents are zero after an interrupted poll and the loop just
    // retries.
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if ((fds[1].revents & POLLIN) != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const int n = accepted_++;
    // Round robin: with 4 loops, the fifth connection (n = 4) goes to loop 0. Needs at least one
    // loop.
    loops_[static_cast<size_t>(n) % loops_.size()]->Add(fd);
  }
}

}  // namespace bench
