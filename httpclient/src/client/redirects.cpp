#include "client/redirects.h"

#include <curl/curl.h>

#include "bytes/quote.h"
#include "core/ascii.h"
#include "transport/curl_handles.h"

namespace httpclient {

bool IsRedirect(int code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

Result<std::string> ResolveLocation(const std::string& base, const std::string& location,
                                    std::shared_ptr<CURLU>* resolved) {
  Result<std::string> r;
  std::shared_ptr<CURLU> u(curl_url(), CurlUrlDeleter());
  char* out = nullptr;
  if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(u.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
          CURLUE_OK ||
      curl_url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK) {
    r.err = Error::New("failed to parse Location header " + QuoteAsciiControls(location));
  } else {
    r.value = out;
    if (resolved != nullptr) *resolved = std::move(u);
  }
  curl_free(out);
  return r;
}

bool KeepsCredentials(const Endpoint& initial, const Endpoint& from, const Endpoint& dest) {
  if (from.scheme == "https" && dest.scheme == "http") return false;
  // Compared as the connections are made: "080" is port 80, "127.1" is
  // 127.0.0.1, and "[::1%25.127.0.0.1]" is ::1 (with a zone id), not a name
  // under 127.0.0.1.
  if (initial.port != dest.port) return false;
  const std::string& ihost = initial.host;
  const std::string& dhost = dest.host;
  if (initial.ip || dest.ip) return ihost == dhost && initial.zone == dest.zone;
  return IsSameOrSubdomain(dhost, ihost);
}

std::string Referer(const URL& from, const URL& to) {
  if (from.Scheme == "https" && to.Scheme == "http") return "";
  URL r = from;
  r.HasUser = r.HasPassword = false;
  r.User.clear();
  r.Password.clear();
  r.HasFragment = false;
  r.Fragment.clear();
  return r.String();
}

}  // namespace httpclient
