#include "internal/stdio/deliver.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "bytes/write_all.h"
#include "internal/config/exit.h"

namespace zorvanta::stdio {

namespace {

[[noreturn]] void Undelivered(int err) {
  config::ExitWithError(config::kExitOutput, "写入凭证失败: " + std::string(std::strerror(err)),
                        true);
}

}  // namespace

void DeliverToStdout(std::string_view text) {
  using httpclient::internal::WhenFull;
  using httpclient::internal::WriteAll;
  if (const int err = WriteAll(STDOUT_FILENO, text, WhenFull::kWait); err != 0) Undelivered(err);
}

void CloseStdout() {
  // A file system that writes back later (NFS, FUSE, a network disk) reports
  // a write it could not make when the file is closed; like cat and dd, the
  // run then fails, although every write had succeeded.
  if (close(STDOUT_FILENO) != 0) Undelivered(errno);
}

}  // namespace zorvanta::stdio
