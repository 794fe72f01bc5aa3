#include "httpclient/io.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <typeinfo>

#include "core/piece_reader.h"
#include "core/read_to_end.h"

namespace httpclient {

size_t BytesReader::Read(char* buf, size_t len, Error* err) {
  *err = Error();
  const size_t n = std::min(len, data.size() - pos);
  if (n > 0) std::memcpy(buf, data.data() + pos, n);
  pos += n;
  return n;
}

Error ReadAll(Reader& r, std::string* out) {
  constexpr size_t kFirstRead = 16384;
  return internal::ReadToEnd(r, out, kFirstRead, out->max_size());
}

Error ReadEach(Reader& r, const std::function<bool(std::string_view)>& take) {
  if (auto* pieces = dynamic_cast<internal::PieceReader*>(&r)) return pieces->ReadEach(take);
  // Bytes in memory are handed over where they are; a class built on
  // BytesReader may read them its own way, so only the class itself.
  if (typeid(r) == typeid(BytesReader)) {
    const std::string_view rest = static_cast<BytesReader&>(r).Take();
    if (!rest.empty()) (void)take(rest);
    return Error();
  }
  // On the heap: a 16 KiB buffer is more than a small thread stack should give.
  constexpr size_t kPiece = 16384;
  const auto buf = std::make_unique_for_overwrite<char[]>(kPiece);
  for (;;) {
    Error err;
    const size_t n = r.Read(buf.get(), kPiece, &err);
    if (n > 0 && !take(std::string_view(buf.get(), n))) return err;
    if (err || n == 0) return err;
  }
}

}  // namespace httpclient
