#include "internal/stdio/deliver.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "internal/config/exit.h"

namespace zorvanta::stdio {

int WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n > 0) {
      text.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return EIO;  // no progress and no reason: give up rather than spin
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    // A full non-blocking pipe or socket: wait until its reader makes room.
    // An error or hang-up on the descriptor shows in the next write.
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, -1) < 0 && errno != EINTR) return errno;
  }
  return 0;
}

void DeliverToStdout(std::string_view text) {
  if (const int err = WriteAll(STDOUT_FILENO, text); err != 0) {
    config::ExitWithError(config::kExitOutput, "写入凭证失败: " + std::string(std::strerror(err)),
                          true);
  }
}

}  // namespace zorvanta::stdio
