#include <unistd.h>

#include <cerrno>

#include "api/interceptors.h"

namespace httpclient::api::internal {

void WriteStderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

ResponseInterceptor NewResponseBufferingInterceptor(bool debug) {
  return [debug](HttpResult in) -> HttpResult {
    const auto& resp = in.response;
    if (!resp || !resp->body) return in;

    std::string data;
    Error read_err = ReadAll(*resp->body, &data);
    resp->body->Close();
    if (read_err) return {resp, Error::Wrap("buffer response body", read_err)};

    const auto line = [&](std::string_view tag, const std::string& id) {
      WriteStderr(std::string(tag) + " " + resp->Request.Method + " " + resp->Request.Path +
                  " -> " + id + "\n");
    };
    if (std::string logid = resp->Header.Get("X-Qz-Logid"); !logid.empty()) line("[logid]", logid);
    if (debug) {
      if (std::string rid = resp->Header.Get("X-Request-Id"); !rid.empty()) {
        line("[request-id]", rid);
      }
      if (resp->StatusCode >= 400) {
        WriteStderr("[debug response " + std::to_string(resp->StatusCode) + "] " + data + "\n");
      }
    }
    resp->body = std::make_shared<BytesReader>(std::move(data));
    return in;
  };
}

}  // namespace httpclient::api::internal
