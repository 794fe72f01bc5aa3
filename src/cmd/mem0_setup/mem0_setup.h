// The mem0-setup command group: Mem0 memory-service management.
#pragma once

#include <memory>

#include "cli/command.h"

namespace zorvanta::cmd::mem0_setup {

// The mem0-setup group with its sub-commands attached.
std::unique_ptr<cli::Command> NewMem0SetupCommand();

}  // namespace zorvanta::cmd::mem0_setup
