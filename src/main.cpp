// Process entry of zorvanta-cli.
#include <stdlib.h>

#include <csignal>
#include <exception>
#include <iostream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/root.h"
#include "internal/config/exit.h"
#include "internal/stdio/deliver.h"
#include "internal/stdio/descriptors.h"

namespace {

// An allocation that fails where no exception may pass (a destructor, a
// noexcept function) still ends the run with its record, not with abort().
[[noreturn]] void OnTerminate() {
  if (std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
      zorvanta::config::ExitOutOfMemory();
    } catch (...) {
    }
  }
  std::abort();
}

}  // namespace

int main(int argc, char** argv) {
  zorvanta::stdio::ReserveStandardDescriptors();
  // A reader that closes its end of a pipe early must not turn the run into a
  // death by signal: the failed write is reported, with its own status. The
  // same goes for standard output a file beyond the file-size limit.
  (void)std::signal(SIGPIPE, SIG_IGN);
  (void)std::signal(SIGXFSZ, SIG_IGN);
  std::set_terminate(OnTerminate);
  // libcurl opens the file SSLKEYLOGFILE names when it starts and, unless
  // told otherwise per connection, logs every TLS session's secrets to it:
  // with a capture of the traffic they reveal the token and both keys. The
  // tool keeps no such log, so libcurl must not see the variable (nothing
  // else runs yet to read the environment).
  (void)unsetenv("SSLKEYLOGFILE");
  try {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    // A help screen is written whole or the run fails, as a result is.
    std::ostringstream out;
    const int status = zorvanta::cmd::Execute(args, out, std::cerr);
    zorvanta::stdio::DeliverToStdout(out.str());
    zorvanta::stdio::CloseStdout();
    return status;
  } catch (const std::bad_alloc&) {
    zorvanta::config::ExitOutOfMemory();
  }
}
