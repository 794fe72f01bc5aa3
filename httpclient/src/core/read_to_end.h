// Reading a stream to its end straight into a string's memory: the one loop
// behind ReadAll, the request body the transport holds and the response body
// a buffering interceptor keeps.
#pragma once

#include <cstddef>
#include <string>

#include "httpclient/context.h"
#include "httpclient/error.h"
#include "httpclient/io.h"

namespace httpclient::internal {

// A stream that can append what it reads to a string itself. ReadToEnd then
// lets the string grow by what arrives, rather than zero-filling room that a
// read overwrites: for a network body of megabytes that is a pass over all of
// it saved.
class AppendingReader {
 public:
  // Appends at most `max_size - out->size()` bytes to `*out` and returns how
  // many it appended (none only at the end of the stream or with `*err` set),
  // as Read would have given them.
  virtual size_t ReadAppend(std::string* out, size_t max_size, Error* err) = 0;

 protected:
  ~AppendingReader() = default;
};

// Reads `r` after what `*out` holds until the stream ends, a read fails, or
// `*out` holds `max_size` bytes, whichever comes first. The reads go into
// the string itself: room for `first_read` more bytes (at least one, and no
// more than `max_size` allows) at the start, doubled each time it is full,
// so a body is never copied and a declared length can size it at once (an
// AppendingReader fills the room it appends to). When `ctx` is not null
// it is checked before every read, and its error ends the loop. `*out` ends
// sized to what was read, its spare room no more than that and 16 KiB.
// Returns the read's or the context's error; `*out` then holds what came
// before it.
Error ReadToEnd(Reader& r, std::string* out, size_t first_read, size_t max_size,
                const Context* ctx = nullptr);

}  // namespace httpclient::internal
