#include "internal/config/config.h"

#include <limits>
#include <string_view>
#include <vector>

#include "bytes/utf8.h"
#include "httpclient/env.h"
#include "internal/config/exit.h"

#ifndef ZORVANTA_INNERAPI_HOST
#error "ZORVANTA_INNERAPI_HOST must name the host of the built-in inner-API base URL"
#endif

namespace zorvanta::config {
namespace {

constexpr char kAccessKeyVar[] = "ZANTH_AUTHN_ACCESS_KEY";
constexpr char kAccessSecretVar[] = "ZANTH_AUTHN_ACCESS_SECRET";
constexpr char kInnerAPIDomainVar[] = "ZANTH_AUTHN_INNERAPI_DOMAIN";
constexpr char kMissingCredentials[] =
    "未找到鉴权配置。请设置 ZANTH_AUTHN_ACCESS_KEY + ZANTH_AUTHN_ACCESS_SECRET";

// Length of the white-space character at the start of `s` (a line feed is
// none), or 0.
size_t SpaceLength(std::string_view s) {
  using httpclient::internal::LineFeed;
  const httpclient::internal::DecodedRune d = httpclient::internal::DecodeRune(s);
  return httpclient::internal::IsSpace(d.rune, LineFeed::kIsNotSpace) ? d.width : 0;
}

// The decimal number at the start of `part`, as parseXApiKey reads it.
int64_t ParseTenant(std::string_view part) {
  for (size_t n; (n = SpaceLength(part)) > 0;) part.remove_prefix(n);
  bool negative = false;
  if (!part.empty() && (part[0] == '+' || part[0] == '-')) {
    negative = part[0] == '-';
    part.remove_prefix(1);
  }
  // Accumulate as a negative number so that the most negative value fits.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t value = 0;
  size_t digits = 0;
  for (; digits < part.size() && part[digits] >= '0' && part[digits] <= '9'; ++digits) {
    const int d = part[digits] - '0';
    if (value < (kMin + d) / 10) return 0;  // beyond 64 bits
    value = value * 10 - d;
  }
  if (digits == 0) return 0;  // also a line feed before the number
  if (!negative) {
    if (value == kMin) return 0;
    return -value;
  }
  return value;
}

}  // namespace

std::string DefaultInnerAPIBaseURL() {
  return std::string("https://") + ZORVANTA_INNERAPI_HOST + "/zanth_innerapi";
}

XApiKey parseXApiKey(const std::string& key) {
  std::vector<std::string_view> parts;
  std::string_view rest = key;
  for (size_t pos; (pos = rest.find('_')) != std::string_view::npos;) {
    parts.push_back(rest.substr(0, pos));
    rest.remove_prefix(pos + 1);
  }
  parts.push_back(rest);

  XApiKey out;
  if (parts.size() < 3) {
    out.AppID = key;
    return out;
  }
  out.TenantID = ParseTenant(parts.front());
  out.AppEnv = std::string(parts.back());
  // The app id is the span between the first and the last underscore.
  const size_t first = key.find('_');
  const size_t last = key.rfind('_');
  out.AppID = key.substr(first + 1, last - first - 1);
  return out;
}

std::string getEnvOrDefault(const std::string& name, const std::string& fallback) {
  std::string v = httpclient::Getenv(name);
  return v.empty() ? fallback : v;
}

Config Load(const std::string& canary_env) {
  Config cfg;
  cfg.CanaryEnv = canary_env;
  cfg.AccessKey = httpclient::Getenv(kAccessKeyVar);
  cfg.AccessSecret = httpclient::Getenv(kAccessSecretVar);
  if (cfg.AccessKey.empty() || cfg.AccessSecret.empty()) {
    ExitWithError(kExitConfig, kMissingCredentials, true);
  }
  XApiKey parsed = parseXApiKey(cfg.AccessKey);
  cfg.AppID = std::move(parsed.AppID);
  cfg.TenantID = parsed.TenantID;
  cfg.AppEnv = std::move(parsed.AppEnv);
  cfg.InnerAPIHost = getEnvOrDefault(kInnerAPIDomainVar, DefaultInnerAPIBaseURL());
  return cfg;
}

}  // namespace zorvanta::config
