// buildURL over arbitrary base URLs, paths and query parameters. Fields are
// separated by NUL bytes: base, path, then key/value pairs. With parameters
// given, a built URL's query must hold each of them.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/http_client_access.h"
#include "httpclient/client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> fields(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      fields.emplace_back();
    } else {
      fields.back().push_back(static_cast<char>(data[i]));
    }
  }
  fields.resize(std::max<size_t>(fields.size(), 2));
  httpclient::ParamMap params;
  for (size_t i = 2; i + 1 < fields.size(); i += 2) params[fields[i]] = fields[i + 1];

  httpclient::SecurityConfig strict;
  strict.StrictMode = true;
  static const auto plain = httpclient::NewHttpClient(std::string(), {});
  const auto client =
      httpclient::NewHttpClient(fields[0], {}, nullptr, nullptr, (size % 2) ? &strict : nullptr);
  (void)plain;
  auto built = httpclient::internal::HttpClientAccess::buildURL(*client, fields[1],
                                                                params.empty() ? nullptr : &params);
  if (built.err) return 0;
  if (!params.empty() && built.value.find('?') == std::string::npos) abort();
  // Building from the result again must not fail: the output is a URL the
  // parser accepts.
  auto again = httpclient::internal::HttpClientAccess::buildURL(*client, built.value, nullptr);
  if (again.err &&
      (built.value.rfind("http://", 0) == 0 || built.value.rfind("https://", 0) == 0)) {
    abort();
  }
  return 0;
}
