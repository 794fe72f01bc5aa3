#include "support/gzip.h"

#include <zlib.h>

#include <stdexcept>

namespace testsupport {
namespace {

// A deflate stream with the gzip wrapper that is fed piece by piece.
class Deflater {
 public:
  Deflater() {
    if (deflateInit2(&z_, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
      throw std::runtime_error("deflateInit2");
    }
  }
  ~Deflater() { deflateEnd(&z_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Compresses `data` with `flush` and appends what comes out to `*out`.
  void Feed(std::string_view data, int flush, std::string* out) {
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z_.avail_in = static_cast<uInt>(data.size());
    char buf[65536];
    do {
      z_.next_out = reinterpret_cast<Bytef*>(buf);
      z_.avail_out = sizeof buf;
      if (deflate(&z_, flush) == Z_STREAM_ERROR) throw std::runtime_error("deflate");
      out->append(buf, sizeof buf - z_.avail_out);
    } while (z_.avail_out == 0 || z_.avail_in > 0);
  }

 private:
  z_stream z_{};
};

// Long enough that every back-reference of the next piece lies within spaces.
const std::string& Spaces() {
  static const std::string s(1 << 20, ' ');
  return s;
}

}  // namespace

std::string Gzip(std::string_view data) {
  Deflater d;
  std::string out;
  d.Feed(data, Z_FINISH, &out);
  return out;
}

std::string GzipBomb(std::string_view text, size_t spaces) {
  Deflater d;
  std::string out;
  d.Feed(text, Z_NO_FLUSH, &out);
  for (; spaces > Spaces().size(); spaces -= Spaces().size()) d.Feed(Spaces(), Z_NO_FLUSH, &out);
  d.Feed(std::string_view(Spaces()).substr(0, spaces), Z_FINISH, &out);
  return out;
}

EndlessGzip MakeEndlessGzip(std::string_view text) {
  // Each piece ends on a sync flush (a byte boundary between blocks), and the
  // repeated piece only refers back into the spaces before it.
  Deflater d;
  EndlessGzip g;
  d.Feed(text, Z_NO_FLUSH, &g.start);
  d.Feed(Spaces(), Z_SYNC_FLUSH, &g.start);
  d.Feed(Spaces(), Z_SYNC_FLUSH, &g.segment);
  return g;
}

}  // namespace testsupport
