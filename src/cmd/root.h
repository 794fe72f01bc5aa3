// The command tree of zorvanta-cli and the run of one command line.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/command.h"

namespace zorvanta::cmd {

// Builds a fresh tree: the root with its two persistent flags (--canary_env,
// --debug) and the mem0-setup group holding get-credentials.
std::unique_ptr<cli::Command> NewRootCommand();

// Runs `args` (the words after the program name) on a fresh tree. Help screens
// go to `out`. A command-line error is written to `err` (the framework's lines,
// then the error text again on a line of its own) and gives status 1;
// otherwise the status is 0. An action that fails ends the process itself.
int Execute(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace zorvanta::cmd
