#include "internal/config/exit.h"

#include <unistd.h>

#include <chrono>

#include "bytes/write_all.h"
#include "httpclient/json/writer.h"

namespace zorvanta::config {
namespace {

ExitHandler g_exit_handler = nullptr;

// Writes the record to stderr whole. The first write is one of the whole
// line, so a record that fits the pipe cannot interleave with another
// writer's output; a write that stops short (a signal, a pipe with less room
// than the record) goes on with the rest. A non-blocking stderr that is full
// is waited for, but only so long: the exit status must come even when nobody
// reads. A failed write changes nothing about the exit status.
void WriteRecord(std::string_view line) {
  using httpclient::internal::WhenFull;
  const auto deadline = std::chrono::steady_clock::now() + kRecordWaitLimit;
  (void)httpclient::internal::WriteAll(STDERR_FILENO, line, WhenFull::kWait, deadline);
}

}  // namespace

bool retryable(int64_t code) { return code == kExitRequest; }

std::string EncodeCLIError(const CLIError& e) {
  httpclient::json::Writer w;
  w.BeginObject();
  w.Key("code");
  w.Int(e.Code);
  w.Key("message");
  w.String(e.Message);
  if (!e.Detail.empty()) {
    w.Key("detail");
    w.String(e.Detail);
  }
  w.Key("user_facing");
  w.Bool(e.UserFacing);
  w.Key("retry");
  w.Bool(e.Retry);
  if (e.MaxRetry != 0) {
    w.Key("max_retry");
    w.Int(e.MaxRetry);
  }
  w.EndObject();
  // The record holds no value JSON cannot encode; should the writer object all
  // the same, an empty line stands in for it.
  return w.error() ? std::string() : w.Take();
}

void SetExitHandlerForTesting(ExitHandler handler) { g_exit_handler = handler; }

void ExitWithErrorDetail(int64_t code, const std::string& message, const std::string& detail,
                         bool user_facing) {
  CLIError e;
  e.Code = code;
  e.Message = message;
  e.Detail = detail;
  e.UserFacing = user_facing;
  e.Retry = retryable(code);
  e.MaxRetry = e.Retry ? 1 : 0;
  std::string line = EncodeCLIError(e);
  line.push_back('\n');
  if (g_exit_handler != nullptr) g_exit_handler(code, line);
  WriteRecord(line);
  _exit(static_cast<int>(code));
}

void ExitWithError(int64_t code, const std::string& message, bool user_facing) {
  ExitWithErrorDetail(code, message, std::string(), user_facing);
}

const std::string_view kOutOfMemoryRecord =
    R"({"code":4,"message":"请求 memory-service 失败: out of memory","user_facing":true,)"
    R"("retry":true,"max_retry":1})"
    "\n";

void ExitOutOfMemory() {
  if (g_exit_handler != nullptr) g_exit_handler(kExitRequest, std::string(kOutOfMemoryRecord));
  WriteRecord(kOutOfMemoryRecord);
  _exit(kExitRequest);
}

}  // namespace zorvanta::config
