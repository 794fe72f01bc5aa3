// Reading a response body into memory: the work of the buffering interceptor,
// shared with the API client's, which logs its trace lines around it.
#pragma once

#include <cstdint>
#include <string>

#include "httpclient/error.h"
#include "httpclient/response.h"

namespace httpclient::internal {

// Reads `resp`'s body to its end into `*out` and closes it. A body longer than
// `limit` decoded bytes fails with "body exceeds the limit of <limit> bytes"
// (a kTooLarge), and so does a declared length over the limit, before
// anything is read, unless the response has no body by its method or status.
// Other failures are the body's own. `limit` must be positive.
Error ReadBodyAtMost(Response& resp, int64_t limit, std::string* out);

// What a buffering interceptor returns when ReadBodyAtMost failed: "buffer
// response body: <cause>", of the cause's kind, or kConnection when the cause
// has none (the body broke off).
Error BufferFailure(const Error& read_err);

}  // namespace httpclient::internal
