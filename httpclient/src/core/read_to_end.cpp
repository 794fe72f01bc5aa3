#include "core/read_to_end.h"

#include <algorithm>

namespace httpclient::internal {
namespace {

// The spare room, beyond twice what was read, that a string may keep.
constexpr size_t kSpareRoom = 16384;

}  // namespace

Error ReadToEnd(Reader& r, std::string* out, size_t first_read, size_t max_size,
                const Context* ctx) {
  size_t size = out->size();
  if (size >= max_size) return Error();
  auto* appending = dynamic_cast<AppendingReader*>(&r);
  // The first room, then twice as much each time it is full.
  const size_t first_room = size + std::min(std::max<size_t>(first_read, 1), max_size - size);
  if (appending != nullptr) {
    out->reserve(first_room);
  } else {
    out->resize(first_room);
  }
  Error err;
  for (;;) {
    if (ctx != nullptr && (err = ctx->Err())) break;
    size_t n = 0;
    if (appending != nullptr) {
      if (size == out->capacity()) out->reserve(size + std::min(size, max_size - size));
      n = appending->ReadAppend(out, std::min(out->capacity(), max_size), &err);
    } else {
      if (size == out->size()) out->resize(size + std::min(size, max_size - size));
      n = r.Read(out->data() + size, out->size() - size, &err);
    }
    size += n;
    if (err || n == 0 || size == max_size) break;
  }
  out->resize(size);
  // A stream that ended short of its room keeps no more memory than it needs.
  if (out->capacity() > 2 * size + kSpareRoom) out->shrink_to_fit();
  return err;
}

}  // namespace httpclient::internal
