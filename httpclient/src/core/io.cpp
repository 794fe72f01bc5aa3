#include "httpclient/io.h"

#include <algorithm>
#include <cstring>

namespace httpclient {

size_t BytesReader::Read(char* buf, size_t len, Error* err) {
  *err = Error();
  const size_t n = std::min(len, data.size() - pos);
  if (n > 0) std::memcpy(buf, data.data() + pos, n);
  pos += n;
  return n;
}

Error ReadAll(Reader& r, std::string* out) {
  char buf[16384];
  for (;;) {
    Error err;
    const size_t n = r.Read(buf, sizeof buf, &err);
    out->append(buf, n);
    if (err) return err;
    if (n == 0) return Error();
  }
}

}  // namespace httpclient
