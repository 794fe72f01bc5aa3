// get-credentials: provisions the application's Mem0 project and prints its
// host and API key as JSON on stdout.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"

namespace zorvanta::cmd::mem0_setup {

// The get-credentials command, bound to runGetCredentials.
std::unique_ptr<cli::Command> NewGetCredentialsCommand();

// The action. Reads --canary_env and --debug from the command's flag set,
// loads the configuration from the environment and sends the provisioning
// request. Positional words are ignored. Every failure ends the process with
// a JSON error record; it never returns an error.
void runGetCredentials(cli::Command& cmd, const std::vector<std::string>& args);

}  // namespace zorvanta::cmd::mem0_setup
