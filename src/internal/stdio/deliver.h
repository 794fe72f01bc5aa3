// Writing the run's output to standard output: it arrives whole, or the run
// fails with status 74.
#pragma once

#include <string_view>

namespace zorvanta::stdio {

// Writes all of `text` to standard output, waiting (poll) while a
// non-blocking descriptor is full. When that fails, ends the process
// with status 74 and the record "写入凭证失败: <the system's error text>".
void DeliverToStdout(std::string_view text);

}  // namespace zorvanta::stdio
