#include "cmd/mem0_setup/client.h"

namespace zorvanta::cmd::mem0_setup {

std::unique_ptr<httpclient::api::APIClient> newAPIClient(const config::Config& cfg) {
  httpclient::api::APIClientOptions opts;
  opts.BaseURL = cfg.InnerAPIHost;
  opts.AccessKey = cfg.AccessKey;
  opts.SecretKey = cfg.AccessSecret;
  opts.AppID = cfg.AppID;
  opts.TenantID = cfg.TenantID;  // always present: 0 when the key holds none
  opts.Env = cfg.CanaryEnv;
  opts.Debug = cfg.Debug;
  // The credentials document decides where the application sends its
  // memories: one that came over plain HTTP after an https base could have
  // been forged on the way.
  opts.RefuseHTTPSDowngrade = true;
  return httpclient::api::NewAPIClient(std::move(opts));
}

}  // namespace zorvanta::cmd::mem0_setup
