#include "cmd/mem0_setup/get_credentials.h"

#include "internal/config/config.h"

namespace zorvanta::cmd::mem0_setup {

std::unique_ptr<cli::Command> NewGetCredentialsCommand() {
  return std::make_unique<cli::Command>(
      "get-credentials", "开通 Mem0 凭证并返回明文配置",
      "调用 POST /innerapi/v1/app/:appID/vantrell/memory/provision\n"
      "为当前应用分配Kelvane Mem0 项目和 API Key（幂等，重复调用返回已有凭证）。\n"
      "\n"
      "stdout: JSON { host, api_key }\n"
      "stderr: 进度日志或 JSON 错误信息",
      runGetCredentials);
}

void runGetCredentials(cli::Command& cmd, const std::vector<std::string>& /*args*/) {
  // The flags are read by name from the command's own set, which holds the
  // inherited global flags too; a failed lookup falls back to the default.
  httpclient::Result<std::string> canary_env = cmd.Flags().GetText("canary_env");
  if (canary_env.err) canary_env.value.clear();
  httpclient::Result<bool> debug = cmd.Flags().GetBool("debug");
  if (debug.err) debug.value = false;

  config::Config cfg = config::Load(canary_env.value);
  cfg.Debug = debug.value;

  // TODO(provisioning): build the API client from cfg, send the provisioning
  // request and classify its answer (success prints the result document;
  // every other outcome ends the process through the structured error exit).
}

}  // namespace zorvanta::cmd::mem0_setup
