#include "cmd/root.h"

#include "cmd/mem0_setup/mem0_setup.h"
#include "internal/config/exit.h"

namespace zorvanta::cmd {

std::unique_ptr<cli::Command> NewRootCommand() {
  auto root = std::make_unique<cli::Command>("zorvanta-cli", "quilox平台 CLI 工具集");
  std::unique_ptr<cli::Command> mem0_setup = mem0_setup::NewMem0SetupCommand();
  root->PersistentFlags().Text("canary_env", "ZRK canary environment (sets x-qz-env header)");
  root->PersistentFlags().Bool("debug", 0, "启用调试输出，打印 curl 命令与响应信息");
  root->AddCommand(std::move(mem0_setup));
  return root;
}

int Execute(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::unique_ptr<cli::Command> root = NewRootCommand();
  httpclient::Error e = root->Execute(args, out, err);
  out.flush();
  if (!e) return config::kExitOK;
  err << e.Text() << "\n";
  err.flush();
  return config::kExitUsage;
}

}  // namespace zorvanta::cmd
