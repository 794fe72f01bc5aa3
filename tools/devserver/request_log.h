// The server's request log: one line on standard error per answered request.
// A line names the request (method, path, canary env), its answer (status and
// business status), the trace IDs sent back, the outcome and the time taken.
// It never holds a header value of the request other than the canary env, so
// tokens, access keys, secrets and issued API keys cannot reach it.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace devserver {

// What the handler of one request wants in that request's log line. The
// server answers each request on a single worker thread, from routing through
// logging, so the note lives in a per-thread slot (see CurrentNote).
struct RequestNote {
  std::chrono::steady_clock::time_point start;
  std::string logid;
  std::string request_id;
  std::string canary_env;
  std::string business_status;  // "status_code" of the answer, when it has one
  std::string outcome;          // e.g. "created", "existing", "quota", a denial reason
};

// The note of the request this thread is handling.
RequestNote& CurrentNote();

// Writes one line for a request with `method`, `path` and HTTP `status`,
// described by `note`, in a single write so concurrent lines never interleave.
void LogRequest(std::string_view method, std::string_view path, int status,
                const RequestNote& note);

// `s` with control characters, spaces, quotes and bytes outside ASCII
// replaced, cut to `max` bytes: what the request chose cannot forge or split a line.
std::string SanitizeForLog(std::string_view s, size_t max = 200);

}  // namespace devserver
