/*
 * Builds the command group and moves its one sub-command into it; the caller owns the resulting
 * tree.
 */
#include "cmd/mem0_setup/mem0_setup.h"

#include "cmd/mem0_setup/get_credentials.h"

namespace zorvanta::cmd::mem0_setup {

std::unique_ptr<cli::Command> NewMem0SetupCommand() {
  auto group =
      std::make_unique<cli::Command>("mem0-setup", "Mem0 记忆服务管理（凭证获取、安装配置）");
  group->AddCommand(NewGetCredentialsCommand());
  return group;
}

}  // namespace zorvanta::cmd::mem0_setup
