// Writing the run's output to standard output: it arrives whole, or the run
// fails with status 74.
#pragma once

#include <string_view>

namespace zorvanta::stdio {

// Writes all of `text` to standard output, waiting (poll) while a
// non-blocking descriptor is full. When that fails, ends the process
// with status 74 and the record "写入凭证失败: <the system's error text>".
void DeliverToStdout(std::string_view text);

// Closes standard output at the end of a run, after the last delivery. When
// the close fails (a write-back error that only closing reports), ends the
// process with status 74 and the same record.
void CloseStdout();

}  // namespace zorvanta::stdio
