#include "httpclient/buffering.h"

#include <memory>
#include <new>
#include <string>

#include "client/buffer_body.h"
#include "core/read_to_end.h"
#include "httpclient/io.h"
#include "message/bodiless.h"
#include "message/failure.h"

namespace httpclient {

namespace internal {
namespace {

// The first read's room when the body's length is not declared.
constexpr size_t kFirstRead = 16384;

}  // namespace

Error ReadBodyAtMost(Response& resp, int64_t limit, std::string* out) {
  const auto too_long = [limit] {
    return NewTransportFailure(FailureKind::kTooLarge,
                               "body exceeds the limit of " + std::to_string(limit) + " bytes");
  };
  Error err;
  try {
    if (resp.ContentLength && *resp.ContentLength > limit && !IsBodiless(resp)) {
      err = too_long();
    } else {
      // One byte past the limit is read, so that a body of exactly `limit`
      // bytes is told apart from a longer one. The body is read straight into
      // `*out`, sized from the declared length when there is one (it is no
      // more than the limit), so a body of known length is neither copied
      // again nor grown step by step.
      const auto cap = static_cast<size_t>(limit);
      size_t first_read = kFirstRead;
      if (resp.ContentLength && *resp.ContentLength >= 0 && !IsBodiless(resp)) {
        first_read = static_cast<size_t>(*resp.ContentLength) + 1;
      }
      err = ReadToEnd(*resp.body, out, first_read, cap + 1);
      if (out->size() > cap) err = too_long();
    }
  } catch (const std::bad_alloc&) {
    // What could not be held is lost, as from a body that broke off.
    err = Error::New("out of memory");
  }
  (void)resp.body->Close();  // the reading's error is the one to report
  return err;
}

Error BufferFailure(const Error& read_err) {
  return WrapFailure(FailureKind::kConnection, "buffer response body", read_err);
}

}  // namespace internal

ResponseInterceptor NewBufferingInterceptor(int64_t maxBodySize) {
  const int64_t limit = maxBodySize > 0 ? maxBodySize : kDefaultMaxBodySize;
  return [limit](HttpResult in) -> HttpResult {
    const auto& resp = in.response;
    if (!resp || !resp->body) return in;
    std::string data;
    if (Error err = internal::ReadBodyAtMost(*resp, limit, &data)) {
      return {resp, internal::BufferFailure(err)};
    }
    resp->body = std::make_shared<BytesReader>(std::move(data));
    return in;
  };
}

}  // namespace httpclient
