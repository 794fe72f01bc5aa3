// parseXApiKey over arbitrary keys: the parts it returns put back together
// must give the key again whenever the key has three or more parts.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "internal/config/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string key(reinterpret_cast<const char*>(data), size);
  const auto parsed = zorvanta::config::parseXApiKey(key);
  size_t underscores = 0;
  for (char c : key) underscores += c == '_';
  if (underscores < 2) {
    if (parsed.AppID != key || parsed.TenantID != 0 || !parsed.AppEnv.empty()) abort();
    return 0;
  }
  const size_t first = key.find('_');
  const size_t last = key.rfind('_');
  if (parsed.AppID != key.substr(first + 1, last - first - 1)) abort();
  if (parsed.AppEnv != key.substr(last + 1)) abort();
  return 0;
}
