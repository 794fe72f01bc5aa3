// Process entry of zorvanta-cli.
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "cmd/root.h"

int main(int argc, char** argv) {
  // A reader that closes its end of a pipe early must not turn a finished run
  // into a death by signal: the exit status stays the one the run decided.
  (void)std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return zorvanta::cmd::Execute(args, std::cout, std::cerr);
}
