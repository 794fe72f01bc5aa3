// Any byte string written as a JSON string must parse back, and decode to the
// input with each byte outside valid UTF-8 replaced by U+FFFD.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "bytes/utf8.h"
#include "httpclient/json/writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string quoted;
  httpclient::json::AppendString(&quoted, in);

  std::string want;
  for (size_t i = 0; i < in.size();) {
    const size_t n = httpclient::internal::ValidSequenceLength(in, i);
    want.append(n == 0 ? std::string_view("\xEF\xBF\xBD") : in.substr(i, n));
    i += n == 0 ? 1 : n;
  }
  const auto parsed = nlohmann::json::parse(quoted, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_string() || parsed.get<std::string>() != want) abort();
  return 0;
}
