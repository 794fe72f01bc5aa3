// The platform's access-key format, "<tenant>_<app id>_<env>": the tenant ID in
// decimal, the application ID (which may itself hold underscores) and the
// application environment. The dev server registers only keys that follow it
// strictly, so every app it knows has a well-defined tenant and app ID.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace devserver {

struct AccessKey {
  std::string key;  // the whole key as registered
  int64_t tenant_id = 0;
  std::string app_id;
  std::string env;
};

// Splits `key` at its first and last underscore. Returns nothing unless the
// tenant is 1 to 18 decimal digits, the app ID is non-empty and made of
// letters, digits, '.', '-' and '_', and the environment is non-empty and made
// of letters, digits, '.' and '-'. App IDs end up in URL paths and log lines,
// which is why their alphabet is narrow.
std::optional<AccessKey> ParseAccessKey(std::string_view key);

}  // namespace devserver
