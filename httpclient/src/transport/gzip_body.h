// A gzip-encoded response body, decoded as it is read. Decoded bytes are made
// only as fast as the reader takes them, at most one read's worth at a time,
// so a small body that inflates to gigabytes costs no more memory than any
// other, and the request's deadline is checked at every read.
#pragma once

#include <zlib.h>

#include <memory>

#include "httpclient/context.h"
#include "httpclient/io.h"
#include "httpclient/response.h"

namespace httpclient {

// Whether the body of a response to a request that asked for gzip (and for
// nothing else) is gzip, in `*gzip`: "gzip" and "x-gzip" are, "identity" and
// no coding at all are not, names in any letter case. Any other coding, or
// two stacked, is one the transport did not ask for and cannot decode: that
// fails (kProtocol, "unsupported content coding ...") rather than hand over
// coded bytes as the body.
Error GzipCoded(const HeaderFields& headers, bool* gzip);

class GzipBody : public Body {
 public:
  // Decodes `source`, the body as it came over the wire, while `ctx` lives.
  GzipBody(std::shared_ptr<Body> source, Context ctx);
  ~GzipBody() override;
  GzipBody(const GzipBody&) = delete;
  GzipBody& operator=(const GzipBody&) = delete;

  // Members of a multi-member stream are decoded one after the other. An
  // empty body reads as empty; one that ends inside a member fails with
  // "unexpected EOF" (a kConnection), one that is not gzip with "gzip:
  // <zlib's reason>" (a kProtocol).
  size_t Read(char* buf, size_t len, Error* err) override;
  Error Close() override;

 private:
  // Makes input available; false at the end of the source or on an error.
  bool Fill(Error* err);

  static constexpr size_t kInputSize = 16384;

  std::shared_ptr<Body> source_;
  Context ctx_;
  z_stream z_{};
  bool z_ready_ = false;
  std::unique_ptr<unsigned char[]> in_;
  bool source_done_ = false;
  bool in_member_ = false;  // a member has begun and not yet ended
  Error err_;               // sticky: once failed, every read fails the same way
  bool closed_ = false;
};

}  // namespace httpclient
