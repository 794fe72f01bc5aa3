#include "api/interceptors.h"
#include "client/build_url.h"
#include "core/ascii.h"
#include "core/safe_text.h"
#include "message/headers.h"
#include "message/url.h"

namespace httpclient::api::internal {
namespace {

// A method made of letters, digits, '-' and '_' needs no quoting; anything
// else is quoted like every other value.
std::string ShellWord(const std::string& s) {
  for (char c : s) {
    const bool plain = IsAsciiAlnum(c) || c == '-' || c == '_';
    if (!plain) return ShellQuote(s);
  }
  return s.empty() ? ShellQuote(s) : s;
}

}  // namespace

std::string ShellQuote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('\'');
  for (char c : s) {
    if (c == '\'') {
      // Closes the quotes, adds an escaped quote and reopens them: it's becomes 'it'\''s'.
      out.append("'\\''");
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

RequestInterceptor NewDebugDumpInterceptor(std::string base_url,
                                           std::optional<std::vector<std::string>> allowed,
                                           LogSink log) {
  return [base_url = std::move(base_url), allowed = std::move(allowed),
          log = std::move(log)](RequestConfig& req) -> Error {
    auto built = httpclient::internal::BuildURL(base_url, allowed, req.URL,
                                                req.Params ? &*req.Params : nullptr);
    const std::string url = RedactURL(built.err ? base_url + req.URL : built.value);

    std::string text = "[debug curl]\ncurl -X ";
    text.append(ShellWord(req.Method)).append(" ").append(ShellQuote(url));
    if (req.Headers) {
      for (const auto& [name, value] : *req.Headers) {
        const std::string_view shown = IsCredentialHeader(name) ? kMask : std::string_view(value);
        text.append(" \\\n  -H ");
        text.append(ShellQuote(name + ": " + std::string(shown)));
      }
    }
    if (auto* bytes = dynamic_cast<BytesReader*>(req.Body.get())) {
      text.append(" \\\n  -d ").append(ShellQuote(bytes->Remaining()));
      bytes->Rewind();
    }
    text.append("\n\n");
    log(text);
    return Error();
  };
}

}  // namespace httpclient::api::internal
