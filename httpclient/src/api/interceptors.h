// The two interceptors the API client installs on its HttpClient.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "httpclient/api/client.h"
#include "httpclient/client.h"
#include "httpclient/interceptor.h"

namespace httpclient::api::internal {

// Writes each outgoing request to `log` as a curl command line that can be
// pasted into a POSIX shell; "Authorization" and "x-api-key" values are masked.
// The address is shown as the client builds it from `base_url` and `allowed`,
// copies of the client's settings: the interceptor lives inside that client
// and keeps no reference to it.
RequestInterceptor NewDebugDumpInterceptor(std::string base_url,
                                           std::optional<std::vector<std::string>> allowed,
                                           LogSink log);

// Reads each response body into memory and writes its trace identifiers to
// `log`. A body longer than `max_body` bytes (as decoded) is not buffered:
// the response comes back with its network body closed and the error
// "buffer response body: body exceeds the limit of <max_body> bytes".
ResponseInterceptor NewResponseBufferingInterceptor(bool debug, int64_t max_body, LogSink log);

// `s` as one POSIX shell word: in single quotes, with each ' written as '\''.
std::string ShellQuote(std::string_view s);

// Writes all of `text` to stderr, ignoring failures. A stderr left
// non-blocking and full drops the rest: a request never waits for whoever
// reads its log lines.
void WriteStderr(std::string_view text);

}  // namespace httpclient::api::internal
