#include "client/build_url.h"

#include <string_view>

#include "bytes/quote.h"
#include "message/url.h"

namespace httpclient::internal {

// An http or https address is taken as it is; anything else is a path joined
// to the base URL with exactly one "/" (the base's trailing slashes and the
// path's leading ones dropped). The scheme must be one `allowed` lists, and
// the parameters replace query values of the same name.
Result<std::string> BuildURL(const std::string& base_url,
                             const std::optional<std::vector<std::string>>& allowed,
                             const std::string& url, const ParamMap* params) {
  Result<std::string> r;
  std::string joined;
  std::string_view full = url;
  if (!base_url.empty() && !url.starts_with("http://") && !url.starts_with("https://")) {
    std::string_view base = base_url;
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    std::string_view path = url;
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    joined.append(base).append("/").append(path);
    full = joined;
  }

  Result<URL> parsed = ParseURL(full);
  if (parsed.err) {
    r.err = parsed.err;
    return r;
  }
  URL& u = parsed.value;

  if (allowed && !allowed->empty()) {
    bool ok = false;
    for (const std::string& p : *allowed) ok = ok || p == u.Scheme;
    if (!ok) {
      std::string list;
      for (const std::string& p : *allowed) {
        if (!list.empty()) list.push_back(' ');
        list.append(p);
      }
      r.err = Error::New("protocol " + QuoteAsciiControls(u.Scheme) +
                         " is not allowed, allowed: [" + list + "]");
      return r;
    }
  }

  if (params != nullptr && !params->empty()) {
    QueryValues q = ParseQuery(u.RawQuery);
    for (const auto& [k, v] : *params) q[k] = {v};
    u.RawQuery = EncodeForm(q);
    u.ForceQuery = false;
  }
  r.value = u.String();
  return r;
}

}  // namespace httpclient::internal
