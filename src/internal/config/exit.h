// The structured error exit: every failure found after the command line has
// been parsed ends the process here, with one JSON record on stderr and an
// exit status equal to the record's code.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace zorvanta::config {

// The one-line JSON error record. Members are written in this order; "detail"
// is left out when empty and "max_retry" when 0.
struct CLIError {
  int64_t Code = 0;
  std::string Message;
  std::string Detail;
  bool UserFacing = false;
  bool Retry = false;
  int64_t MaxRetry = 0;
};

// Exit statuses of the whole program.
inline constexpr int kExitOK = 0;
inline constexpr int kExitUsage = 1;
inline constexpr int kExitConfig = 2;
inline constexpr int kExitQuota = 3;
inline constexpr int kExitRequest = 4;
// The result (or a help screen) could not be written whole to stdout, or
// closing stdout failed.
inline constexpr int kExitOutput = 74;

// How long the error exit waits, in all, for room on a full non-blocking
// stderr before it ends the process without the rest of the record.
inline constexpr std::chrono::seconds kRecordWaitLimit{10};

// Whether running the command again may succeed: only for code 4.
bool retryable(int64_t code);

// The record's compact JSON text, without the line feed.
std::string EncodeCLIError(const CLIError& e);

// Writes the record and its line feed to stderr, then ends the process with
// `code` at once: no destructor and no other thread runs after. The record
// goes out in one write(2) when stderr takes it; otherwise the rest follows,
// waiting at most kRecordWaitLimit for a full non-blocking stderr.
[[noreturn]] void ExitWithError(int64_t code, const std::string& message, bool user_facing);
[[noreturn]] void ExitWithErrorDetail(int64_t code, const std::string& message,
                                      const std::string& detail, bool user_facing);

// Ends the run when memory has run out, wherever that happened: status 4 and
// the request-failure record whose cause is "out of memory", written from a
// constant so that no allocation is needed to report the lack of one.
[[noreturn]] void ExitOutOfMemory();
// That record's line.
extern const std::string_view kOutOfMemoryRecord;

// Where the exit goes. Replaceable so a fuzz target or an in-process test can
// observe the record instead of losing the process; the replacement must not
// return (it may throw).
using ExitHandler = void (*)(int64_t code, const std::string& line);
void SetExitHandlerForTesting(ExitHandler handler);

}  // namespace zorvanta::config
