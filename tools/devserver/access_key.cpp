/*
 * Splits an access key into tenant, application and environment, and returns a result only after
 * each part has passed its length and character checks.
 */
#include "access_key.h"

namespace devserver {
namespace {

bool IsAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// True for an empty string, so callers test for emptiness first.
bool AllOf(std::string_view s, bool allow_underscore) {
  for (char c : s) {
    if (IsAlnum(c) || c == '.' || c == '-' || (allow_underscore && c == '_')) continue;
    return false;
  }
  return true;
}

}  // namespace

std::optional<AccessKey> ParseAccessKey(std::string_view key) {
  constexpr size_t kMaxKeyLength = 256;
  if (key.size() > kMaxKeyLength) return std::nullopt;
  const size_t first = key.find('_');
  const size_t last = key.rfind('_');
  // One underscore or none cannot separate three parts.
  if (first == std::string_view::npos || first == last) return std::nullopt;

  const std::string_view tenant = key.substr(0, first);
  // For "12_my_app_dev", first is 2 and last is 9, which gives "my_app" here and "dev" as env.
  const std::string_view app = key.substr(first + 1, last - first - 1);
  const std::string_view env = key.substr(last + 1);
  // 18 digits always fit a signed 64-bit integer, so no overflow check is needed.
  if (tenant.empty() || tenant.size() > 18) return std::nullopt;
  int64_t tenant_id = 0;
  for (char c : tenant) {
    if (c < '0' || c > '9') return std::nullopt;
    tenant_id = tenant_id * 10 + (c - '0');
  }
  if (app.empty() || !AllOf(app, true)) return std::nullopt;
  if (env.empty() || !AllOf(env, false)) return std::nullopt;
  return AccessKey{std::string(key), tenant_id, std::string(app), std::string(env)};
}

}  // namespace devserver
