// Process entry of zorvanta-cli.
#include <csignal>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/root.h"
#include "internal/stdio/deliver.h"
#include "internal/stdio/descriptors.h"

int main(int argc, char** argv) {
  zorvanta::stdio::ReserveStandardDescriptors();
  // A reader that closes its end of a pipe early must not turn the run into a
  // death by signal: the failed write is reported, with its own status.
  (void)std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // A help screen is written whole or the run fails, as a result is.
  std::ostringstream out;
  const int status = zorvanta::cmd::Execute(args, out, std::cerr);
  zorvanta::stdio::DeliverToStdout(out.str());
  return status;
}
