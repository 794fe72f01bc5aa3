#include "internal/stdio/descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace zorvanta::stdio {

void ReserveStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Every lower descriptor is open by now, so the pipe's read end takes
    // exactly `fd`. A pipe needs no file system, unlike /dev/null.
    int ends[2];
    if (pipe(ends) != 0) continue;
    close(ends[1]);
    if (ends[0] != fd) {
      dup2(ends[0], fd);
      close(ends[0]);
    }
  }
}

}  // namespace zorvanta::stdio
