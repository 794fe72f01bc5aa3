// Writing a whole buffer to a file descriptor.
#pragma once

#include <chrono>
#include <string_view>

namespace httpclient::internal {

// What WriteAll does when a non-blocking descriptor takes no more (EAGAIN).
enum class WhenFull {
  kWait,    // waits (poll) until its reader makes room, then goes on
  kGiveUp,  // returns EAGAIN with the rest unwritten
};

// Writes all of `text` to `fd`: a write that a signal interrupts is repeated,
// one that writes only a part goes on with the rest, so the first write is
// always one of the whole text. Returns 0, or the errno of the write that
// failed (EIO for a write that wrote nothing and gave no reason, rather than
// trying again forever). With kWait, waiting for room ends at `deadline`
// with ETIMEDOUT.
int WriteAll(
    int fd, std::string_view text, WhenFull when_full,
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

}  // namespace httpclient::internal
