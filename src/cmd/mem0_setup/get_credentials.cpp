#include "cmd/mem0_setup/get_credentials.h"

#include "cmd/mem0_setup/client.h"
#include "cmd/mem0_setup/provision.h"
#include "httpclient/io.h"
#include "httpclient/url_escape.h"
#include "internal/config/config.h"
#include "internal/config/exit.h"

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
  // inherited global flags too.
  config::Config cfg = config::Load(cmd.Flags().GetText("canary_env"));
  cfg.Debug = cmd.Flags().GetBool("debug");

  const auto client = newAPIClient(cfg);
  httpclient::api::RawRequest req;
  req.Method = "POST";
  // The application id comes from the environment: it is one path segment,
  // whatever it holds.
  req.Path = "/v1/app/" + httpclient::PathSegmentEscape(cfg.AppID) + "/vantrell/memory/provision";
  auto [resp, err] = client->DoRawRequest(std::move(req));
  // An HTTP error status comes with its response and is classified below;
  // only a failure that produced no response at all ends the run here.
  if (!resp) {
    config::ExitWithError(config::kExitRequest, "请求 memory-service 失败: " + err.Text(), true);
  }

  // The API client has buffered the body. Should it have failed to, what was
  // read (possibly nothing) is classified: a read error is not the answer.
  std::string body;
  if (resp->body) {
    (void)httpclient::ReadAll(*resp->body, &body);
  }
  // A server that echoes the request could put the bearer token into what
  // the run prints (an error page as the record's detail): it is masked.
  handleProvisionResponse(resp->StatusCode, httpclient::api::MaskToken(body, *resp));
  if (resp->body) (void)resp->body->Close();  // its bytes are in hand
}

}  // namespace zorvanta::cmd::mem0_setup
