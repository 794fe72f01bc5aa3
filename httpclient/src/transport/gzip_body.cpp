/*
 * Decides from the Content-Encoding lines whether a body is gzip, and decodes such a body while it
 * is read. Each read inflates straight into the caller's buffer, and Fill fetches more coded bytes
 * from the source only once the decoder has used up the last ones. A failure met while reading is
 * kept and returned again by later reads, until closing puts its own error first.
 */
#include "transport/gzip_body.h"

#include <algorithm>
#include <string>

#include "bytes/quote.h"
#include "core/ascii.h"
#include "message/failure.h"
#include "transport/body_errors.h"

namespace httpclient {

Error GzipCoded(const HeaderFields& headers, bool* gzip) {
  *gzip = false;
  // Joined so that codings on separate lines count together: "identity" and "gzip" give one
  // coding, "gzip" twice gives two and fails.
  std::string sent;  // every Content-Encoding line, as a list
  for (const auto& [name, value] : headers) {
    if (!EqualFold(name, "content-encoding")) continue;
    if (!sent.empty()) sent.append(", ");
    sent.append(value);
  }
  int codings = 0;
  bool other = false;
  std::string_view rest = sent;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string_view name = TrimBlank(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (name.empty() || EqualFold(name, "identity")) continue;
    ++codings;
    other = other || !(EqualFold(name, "gzip") || EqualFold(name, "x-gzip"));
  }
  if (other || codings > 1) {
    // Named, but no more of it than a coding needs: the record that shows it
    // is no place for a hostile server's 300 KB header.
    constexpr size_t kShown = 64;
    if (sent.size() > kShown) sent.replace(kShown, std::string::npos, "...");
    return NewTransportFailure(FailureKind::kProtocol,
                               "unsupported content coding " + QuoteAsciiControls(sent));
  }
  *gzip = codings == 1;
  return Error();
}

// A constructor cannot return an error, so a failed start is left in `z_ready_` for the first read
// to report.
GzipBody::GzipBody(std::shared_ptr<Body> source, Context ctx)
    : source_(std::move(source)), ctx_(std::move(ctx)), in_(new unsigned char[kInputSize]) {
  // 16 + 15: a gzip wrapper around a deflate stream with the largest window.
  z_ready_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK;
}

GzipBody::~GzipBody() {
  if (z_ready_) inflateEnd(&z_);
}

bool GzipBody::Fill(Error* err) {
  // Input left over must go first: `next_in` still points into the buffer that a refill
  // overwrites.
  if (z_.avail_in > 0) return true;
  if (source_done_) return false;
  const size_t n = source_->Read(reinterpret_cast<char*>(in_.get()), kInputSize, err);
  // False stands for both failure and end; Read tells them apart by `err`.
  if (*err) return false;
  if (n == 0) {
    source_done_ = true;
    return false;
  }
  z_.next_in = in_.get();
  z_.avail_in = static_cast<uInt>(n);
  return true;
}

size_t GzipBody::Read(char* buf, size_t len, Error* err) {
  *err = Error();
  if (closed_) {
    *err = ErrBodyReadAfterClose();
    return 0;
  }
  if (err_) {
    *err = err_;
    return 0;
  }
  if (!z_ready_) {
    *err = err_ = NewTransportFailure(FailureKind::kOther, "gzip: cannot start the decoder");
    return 0;
  }
  if (Error e = ctx_.Err()) {
    *err = err_ = e;
    return 0;
  }
  // Returns before the loop, since inflate could make no progress without output room. Here 0 does
  // not mean the end.
  if (len == 0) return 0;
  for (;;) {
    Error read_err;
    if (!Fill(&read_err)) {
      if (read_err) {
        *err = err_ = read_err;
      } else if (in_member_) {
        *err = err_ = ErrUnexpectedEOF();
      }
      return 0;  // the end: the source ended between members
    }
    // Begun only once input is there, so a source that ends right after a member is a clean end
    // and not a cut-off one.
    if (!in_member_) {
      inflateReset(&z_);
      in_member_ = true;
    }
    z_.next_out = reinterpret_cast<unsigned char*>(buf);
    // `avail_out` is narrower than size_t on 64-bit platforms; the cap keeps the cast lossless,
    // and a larger request just gets a short read.
    z_.avail_out = static_cast<uInt>(std::min<size_t>(len, 1u << 30));
    const uInt room = z_.avail_out;
    const uInt input = z_.avail_in;
    const int rc = inflate(&z_, Z_NO_FLUSH);
    const size_t produced = room - z_.avail_out;
    // Without this check the loop would repeat the same call forever.
    if (rc == Z_BUF_ERROR && produced == 0 && z_.avail_in == input) {
      // Neither input taken nor output made although both were there.
      *err = err_ = NewTransportFailure(FailureKind::kProtocol, "gzip: corrupt input");
      return 0;
    }
    if (rc == Z_STREAM_END) {
      in_member_ = false;
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      err_ = NewTransportFailure(
          FailureKind::kProtocol,
          std::string("gzip: ") + (z_.msg != nullptr ? z_.msg : "corrupt input"));
      if (produced > 0) return produced;  // the error comes with the next read
      *err = err_;
      return 0;
    }
    // Input such as a bare gzip header yields no output; returning 0 for it would look like the
    // end of the body, so the loop goes on.
    if (produced > 0) return produced;
  }
}

Error GzipBody::Close() {
  closed_ = true;
  return source_->Close();
}

}  // namespace httpclient
