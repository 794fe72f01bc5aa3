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

// Reads `r` after what `*out` holds until the stream ends, a read fails, or
// `*out` holds `max_size` bytes, whichever comes first. The reads go into
// the string itself: room for `first_read` more bytes (at least one, and no
// more than `max_size` allows) at the start, doubled each time it is full,
// so a body is never copied and a declared length can size it at once. When `ctx` is not null
// it is checked before every read, and its error ends the loop. `*out` ends
// sized to what was read, its spare room no more than that and 16 KiB.
// Returns the read's or the context's error; `*out` then holds what came
// before it.
Error ReadToEnd(Reader& r, std::string* out, size_t first_read, size_t max_size,
                const Context* ctx = nullptr);

}  // namespace httpclient::internal
