#include "core/write_all.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace httpclient::internal {

int WriteAll(int fd, std::string_view text, WhenFull when_full) {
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
    // An error or hang-up on the descriptor shows in the next write.
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, -1) < 0 && errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace httpclient::internal
