// The JSON reader and the classification of a provisioning answer over
// arbitrary bodies. The first byte picks the HTTP status.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "cmd/mem0_setup/provision.h"
#include "httpclient/json/reader.h"
#include "internal/config/exit.h"

namespace {

struct Exited {};

[[noreturn]] void ThrowOnExit(int64_t code, const std::string&) {
  if (code < 2 || code > 4) abort();
  throw Exited{};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The classification prints the result on stdout; keep the fuzzer's quiet.
  const int null_fd = open("/dev/null", O_WRONLY);
  dup2(null_fd, STDOUT_FILENO);
  zorvanta::config::SetExitHandlerForTesting(ThrowOnExit);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const int kStatuses[] = {200, 200, 200, 200, 201, 204, 400, 401, 403, 404, 500, 599};
  const int status = kStatuses[data[0] % (sizeof kStatuses / sizeof kStatuses[0])];
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

  std::string a, b, raw;
  // Any document goes: what it fills in is what is checked.
  (void)httpclient::json::Decode(
      body, {{"apiKey", &a}, {"host", &b}, {"data", &raw, httpclient::json::Field::Kind::kRaw}});
  // A raw member is the member's value as it came: a piece of the body that
  // reads again as a member of its own.
  if (!raw.empty()) {
    if (body.find(raw) == std::string_view::npos) abort();
    if (httpclient::json::Decode("{\"x\":" + raw + "}", {})) abort();
  }
  try {
    zorvanta::cmd::mem0_setup::handleProvisionResponse(status, body);
  } catch (const Exited&) {
  }
  return 0;
}
