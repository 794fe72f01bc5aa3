// Writing the run's output to standard output: it arrives whole, or the run
// fails with status 74.
#pragma once

#include <string_view>

namespace zorvanta::stdio {

// Writes all of `text` to `fd`, retrying after interruptions and waiting
// (poll) while a non-blocking descriptor is full. Returns 0, or the errno of
// the write that failed.
int WriteAll(int fd, std::string_view text);

// Writes all of `text` to standard output. When that fails, ends the process
// with status 74 and the record "写入凭证失败: <the system's error text>".
void DeliverToStdout(std::string_view text);

}  // namespace zorvanta::stdio
