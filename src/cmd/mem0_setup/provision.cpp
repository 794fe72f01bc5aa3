#include "cmd/mem0_setup/provision.h"

#include "httpclient/api/client.h"
#include "httpclient/json/reader.h"
#include "httpclient/json/writer.h"
#include "internal/config/exit.h"
#include "internal/stdio/deliver.h"
#include "internal/types/types.h"

namespace zorvanta::cmd::mem0_setup {
namespace {

using httpclient::json::Decode;
using types::ProvisionData;

httpclient::Error DecodeProvisionData(std::string_view text, ProvisionData* d) {
  return Decode(text, {{"projectID", &d->ProjectID}, {"apiKey", &d->APIKey}, {"host", &d->Host}});
}

void HandleSuccess(std::string_view body) {
  // The quota status comes first: such an answer may still carry data.
  std::string status_code, error_msg;
  if (!Decode(body, {{"status_code", &status_code}, {"error_msg", &error_msg}}) &&
      status_code == kQuotaExhausted) {
    config::ExitWithError(config::kExitQuota,
                          error_msg.empty() ? "mem0 开通名额已达上限，请稍后再试" : error_msg,
                          true);
  }

  // The credentials may stand at the top level or inside the envelope's
  // "data"; members of "data" replace top-level ones.
  ProvisionData data;
  if (DecodeProvisionData(body, &data) || data.APIKey.empty()) {
    httpclient::api::APIResponse envelope;
    if (!httpclient::api::APIResponse::Decode(body, &envelope) && !envelope.Data.empty()) {
      (void)DecodeProvisionData(envelope.Data, &data);  // judged by the api_key below
    }
  }
  if (data.APIKey.empty()) {
    config::ExitWithError(config::kExitRequest, "服务返回成功但缺少 api_key", false);
  }
  outputResult(data.Host, data.APIKey);
}

}  // namespace

void handleProvisionResponse(int status, std::string_view body) {
  if (status == 200) {
    HandleSuccess(body);
  } else if (status == 401 || status == 403) {
    config::ExitWithError(config::kExitConfig, "记忆服务鉴权失败，请联系管理员检查应用配置", true);
  } else if (status >= 500) {
    config::ExitWithError(config::kExitRequest, "记忆服务暂不可用，请稍后重试", true);
  } else {
    // Takes 201 as well as 404. Code 4 makes the record say retry, although it is not user-facing.
    config::ExitWithErrorDetail(config::kExitRequest,
                                "未预期的响应 (HTTP " + std::to_string(status) + ")",
                                std::string(body), false);
  }
}

void outputResult(const std::string& host, const std::string& apiKey) {
  const types::GetCredentialsResult result{host, apiKey};
  httpclient::json::Writer w(2);
  w.BeginObject();
  w.Key("host");
  w.String(result.Host);
  w.Key("api_key");
  w.String(result.APIKey);
  w.EndObject();
  std::string doc = w.Take();
  doc.push_back('\n');
  stdio::DeliverToStdout(doc);
}

}  // namespace zorvanta::cmd::mem0_setup
