#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "api/interceptors.h"
#include "core/safe_text.h"
#include "httpclient/api/client.h"

namespace httpclient::api::internal {

void WriteStderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

namespace {

// Reads `body` to its end into `*out`, unless it holds more than `limit`
// bytes: then it stops one byte past the limit. A declared length over the
// limit fails before anything is read.
Error ReadAtMost(const Response& resp, int64_t limit, std::string* out) {
  const auto too_long = [limit] {
    return Error::New("body exceeds the limit of " + std::to_string(limit) + " bytes");
  };
  if (resp.ContentLength && *resp.ContentLength > limit) return too_long();
  const auto cap = static_cast<size_t>(limit);
  char buf[16384];
  for (;;) {
    Error err;
    const size_t room = std::min(sizeof buf, cap + 1 - out->size());
    const size_t n = resp.body->Read(buf, room, &err);
    out->append(buf, n);
    if (out->size() > cap) return too_long();
    if (err) return err;
    if (n == 0) return Error();
  }
}

}  // namespace

ResponseInterceptor NewResponseBufferingInterceptor(bool debug, int64_t max_body) {
  return [debug, max_body](HttpResult in) -> HttpResult {
    const auto& resp = in.response;
    if (!resp || !resp->body) return in;

    std::string data;
    Error read_err = ReadAtMost(*resp, max_body, &data);
    resp->body->Close();
    if (read_err) return {resp, Error::Wrap("buffer response body", read_err)};

    // What the server controls is shown with its control bytes escaped and
    // the request's own token masked, should it echo either.
    const auto shown = [&resp](std::string_view text) {
      return EscapeControls(MaskToken(text, *resp));
    };
    const auto line = [&](std::string_view tag, const std::string& id) {
      WriteStderr(std::string(tag) + " " + resp->Request.Method + " " + shown(resp->Request.Path) +
                  " -> " + shown(id) + "\n");
    };
    if (std::string logid = resp->Header.Get("X-Qz-Logid"); !logid.empty()) line("[logid]", logid);
    if (debug) {
      if (std::string rid = resp->Header.Get("X-Request-Id"); !rid.empty()) {
        line("[request-id]", rid);
      }
      if (resp->StatusCode >= 400) {
        WriteStderr("[debug response " + std::to_string(resp->StatusCode) + "] " + shown(data) +
                    "\n");
      }
    }
    resp->body = std::make_shared<BytesReader>(std::move(data));
    return in;
  };
}

}  // namespace httpclient::api::internal
