// The command-line front end over arbitrary argument vectors. Words are the
// input split at NUL bytes. The environment holds no credentials, so an
// action that runs ends at the missing-credentials exit, which throws here
// instead of ending the process.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/root.h"
#include "httpclient/env.h"
#include "internal/config/exit.h"

namespace {

struct Exited {};

[[noreturn]] void ThrowOnExit(int64_t code, const std::string& line) {
  if (code != 2 || line.empty() || line.back() != '\n') abort();
  throw Exited{};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static httpclient::ScopedEnv empty_env({});
  zorvanta::config::SetExitHandlerForTesting(ThrowOnExit);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string word;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(word);
      word.clear();
    } else {
      word.push_back(static_cast<char>(data[i]));
    }
  }
  if (size > 0) args.push_back(word);

  std::ostringstream out, err;
  try {
    const int status = zorvanta::cmd::Execute(args, out, err);
    // Status 0 prints to stdout only (a help screen); status 1 to stderr only.
    if (status == 0 && !err.str().empty() && err.str().find("Unknown help topic") != 0) abort();
    if (status == 1 && (!out.str().empty() || err.str().rfind("Error: ", 0) != 0)) abort();
    if (status != 0 && status != 1) abort();
  } catch (const Exited&) {
  }
  return 0;
}
