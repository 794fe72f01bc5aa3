#include "client/redirects.h"

#include <curl/curl.h>

#include "core/quote.h"
#include "message/headers.h"
#include "transport/proxy.h"

namespace httpclient {

bool IsRedirect(int code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

Result<std::string> ResolveLocation(const std::string& base, const std::string& location) {
  Result<std::string> r;
  CURLU* u = curl_url();
  char* out = nullptr;
  if (u == nullptr || curl_url_set(u, CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(u, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
      curl_url_get(u, CURLUPART_URL, &out, 0) != CURLUE_OK) {
    r.err = Error::New("failed to parse Location header " + Quote(location));
  } else {
    r.value = out;
  }
  curl_free(out);
  curl_url_cleanup(u);
  return r;
}

bool KeepsCredentials(const URL& initial, const URL& from, const URL& dest) {
  if (from.Scheme == "https" && dest.Scheme == "http") return false;
  // Compared as the connections are made: "080" is port 80, "127.1" is
  // 127.0.0.1, and "[::1%25.127.0.0.1]" is ::1 (with a zone id), not a name
  // under 127.0.0.1.
  if (ConnectPort(initial) != ConnectPort(dest)) return false;
  const std::string ihost = ConnectHost(initial);
  const std::string dhost = ConnectHost(dest);
  if (IsIPLiteral(initial) || IsIPLiteral(dest)) {
    return ihost == dhost && ConnectZone(initial) == ConnectZone(dest);
  }
  if (ihost == dhost) return true;
  return dhost.size() > ihost.size() && dhost[dhost.size() - ihost.size() - 1] == '.' &&
         dhost.compare(dhost.size() - ihost.size(), ihost.size(), ihost) == 0;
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
