#include "httpclient/io.h"

#include <algorithm>
#include <cstring>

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

}  // namespace httpclient
