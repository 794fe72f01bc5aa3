#include "bytes/write_all.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace httpclient::internal {
namespace {

// The poll timeout until `deadline` in whole milliseconds, rounded up; -1
// (for ever) for no deadline.
int TimeoutUntil(std::chrono::steady_clock::time_point deadline) {
  using namespace std::chrono;
  if (deadline == steady_clock::time_point::max()) return -1;
  const auto left = ceil<milliseconds>(deadline - steady_clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, std::numeric_limits<int>::max()));
}

}  // namespace

int WriteAll(int fd, std::string_view text, WhenFull when_full,
             std::chrono::steady_clock::time_point deadline) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n > 0) {
      text.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return EIO;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    if (when_full == WhenFull::kGiveUp) return errno;
    const int timeout = TimeoutUntil(deadline);
    if (timeout == 0) return ETIMEDOUT;
    // An error or hang-up on the descriptor shows in the next write.
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, timeout) < 0 && errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace httpclient::internal
