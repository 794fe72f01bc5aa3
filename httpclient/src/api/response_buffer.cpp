#include <unistd.h>

#include "api/interceptors.h"
#include "bytes/write_all.h"
#include "client/buffer_body.h"
#include "core/safe_text.h"
#include "httpclient/api/client.h"

namespace httpclient::api::internal {

// The write result is dropped, so a failed diagnostic never fails the request.
void WriteStderr(std::string_view text) {
  (void)httpclient::internal::WriteAll(STDERR_FILENO, text,
                                       httpclient::internal::WhenFull::kGiveUp);
}

ResponseInterceptor NewResponseBufferingInterceptor(bool debug, int64_t max_body, LogSink log) {
  return [debug, max_body, log = std::move(log)](HttpResult in) -> HttpResult {
    const auto& resp = in.response;
    if (!resp || !resp->body) return in;

    std::string data;
    if (Error err = httpclient::internal::ReadBodyAtMost(*resp, max_body, &data)) {
      return {resp, httpclient::internal::BufferFailure(err)};
    }

    // What the server controls is shown with its control bytes escaped and
    // the request's own token masked, should it echo either.
    const auto shown = [&resp](std::string_view text) {
      return EscapeControls(MaskToken(text, *resp));
    };
    const auto line = [&](std::string_view tag, const std::string& id) {
      log(std::string(tag) + " " + resp->Request.Method + " " + shown(resp->Request.Path) + " -> " +
          shown(id) + "\n");
    };
    if (std::string logid = resp->Header.Get("X-Qz-Logid"); !logid.empty()) line("[logid]", logid);
    if (debug) {
      if (std::string rid = resp->Header.Get("X-Request-Id"); !rid.empty()) {
        line("[request-id]", rid);
      }
      if (resp->StatusCode >= 400) {
        log("[debug response " + std::to_string(resp->StatusCode) + "] " + shown(data) + "\n");
      }
    }
    resp->body = std::make_shared<BytesReader>(std::move(data));
    return in;
  };
}

}  // namespace httpclient::api::internal
