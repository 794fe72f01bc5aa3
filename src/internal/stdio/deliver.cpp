/*
 * Hands the text to WriteAll and turns a non-zero result, read as an errno value, into the
 * structured error exit, so returning at all means success.
 */
#include "internal/stdio/deliver.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "core/write_all.h"
#include "internal/config/exit.h"

namespace zorvanta::stdio {

void DeliverToStdout(std::string_view text) {
  using httpclient::internal::WhenFull;
  using httpclient::internal::WriteAll;
  if (const int err = WriteAll(STDOUT_FILENO, text, WhenFull::kWait); err != 0) {
    config::ExitWithError(config::kExitOutput, "写入凭证失败: " + std::string(std::strerror(err)),
                          true);
  }
}

}  // namespace zorvanta::stdio
