// The run's settings, read from the environment only: the platform
// credentials, the identity derived from the access key, and the base URL of
// the platform's inner API. Variables set to the empty string count as unset.
#pragma once

#include <cstdint>
#include <string>

namespace zorvanta::config {

struct Config {
  std::string InnerAPIHost;  // base URL: scheme, host and path prefix
  std::string AppID;         // from the access key
  int64_t TenantID = 0;      // from the access key; 0 where it yields none
  std::string AppEnv;        // from the access key
  std::string AccessKey;     // ZANTH_AUTHN_ACCESS_KEY, whole
  std::string AccessSecret;  // ZANTH_AUTHN_ACCESS_SECRET; signs the tokens, never shown
  std::string CanaryEnv;     // --canary_env; empty for none
  bool Debug = false;        // set by the caller after Load
};

// The built-in inner-API base URL: https://<build-time host>/zanth_innerapi.
std::string DefaultInnerAPIBaseURL();

// Reads the configuration. Without ZANTH_AUTHN_ACCESS_KEY or
// ZANTH_AUTHN_ACCESS_SECRET it ends the process with status 2 and the
// missing-credentials record instead of returning. InnerAPIHost is
// ZANTH_AUTHN_INNERAPI_DOMAIN as written, else DefaultInnerAPIBaseURL().
Config Load(const std::string& canary_env);

// The parts of an access key "<tenant>_<app id>_<env>"; the app id may hold
// underscores of its own.
struct XApiKey {
  std::string AppID;
  int64_t TenantID = 0;
  std::string AppEnv;
};

// Splits an access key at every "_". With fewer than three parts the whole key
// is the app id. Otherwise the env is the last part, the app id the parts in
// between, and the tenant the decimal number at the start of the first part
// (leading white space skipped, optional sign); 0 when there is no number,
// when a line feed precedes it, or when it does not fit 64 bits.
XApiKey parseXApiKey(const std::string& key);

// The variable's value when it is set and not empty, else `fallback`.
std::string getEnvOrDefault(const std::string& name, const std::string& fallback);

}  // namespace zorvanta::config
