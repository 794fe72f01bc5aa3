#include "support/connect_proxy.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/loopback_socket.h"

namespace testsupport {

ConnectProxy::ConnectProxy(std::map<std::string, int> routes)
    : routes_(std::move(routes)), server_([this](RawConnection& c) { Serve(c); }) {}

std::vector<std::string> ConnectProxy::Heads() const {
  std::lock_guard lock(mu_);
  return heads_;
}

std::string ConnectProxy::Tunneled() const {
  std::lock_guard lock(mu_);
  return tunneled_;
}

void ConnectProxy::Serve(RawConnection& c) {
  const std::string head = c.ReadRequest();
  if (head.empty()) return;
  {
    std::lock_guard lock(mu_);
    heads_.push_back(head);
  }
  // "CONNECT host:port HTTP/1.1"
  const size_t sp = head.find(' ');
  const size_t sp2 = head.find(' ', sp + 1);
  const auto route = head.compare(0, sp, "CONNECT") == 0 && sp2 != std::string::npos
                         ? routes_.find(head.substr(sp + 1, sp2 - sp - 1))
                         : routes_.end();
  const int upstream = route == routes_.end() ? -1 : ConnectLoopback(route->second);
  if (upstream < 0) {
    c.Write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  if (!c.Write("HTTP/1.1 200 Connection established\r\n\r\n") ||
      !SendAll(upstream, c.TakePending())) {
    ::close(upstream);
    return;
  }
  // Carry bytes both ways until either side is done.
  pollfd fds[2] = {{c.fd(), POLLIN, 0}, {upstream, POLLIN, 0}};
  char buf[16384];
  for (bool open = true; open && ::poll(fds, 2, -1) > 0;) {
    for (int i = 0; i < 2 && open; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
      open = n > 0 && SendAll(fds[1 - i].fd, std::string_view(buf, static_cast<size_t>(n)));
      if (open && i == 0) {
        std::lock_guard lock(mu_);
        tunneled_.append(buf, static_cast<size_t>(n));
      }
    }
  }
  ::close(upstream);
}

}  // namespace testsupport
