#include "transport/settings.h"

#include <utility>

#include "httpclient/env.h"

namespace httpclient {
namespace {

std::string FirstSet(const char* upper, const char* lower) {
  std::string v = Getenv(upper);
  return v.empty() ? Getenv(lower) : v;
}

// `upper` may be null: only `lower` is read then.
Proxy ProxyFrom(const char* upper, const char* lower) {
  if (upper != nullptr) {
    std::string v = Getenv(upper);
    if (!v.empty()) return Proxy(upper, std::move(v));
  }
  std::string v = Getenv(lower);
  return v.empty() ? Proxy() : Proxy(lower, std::move(v));
}

}  // namespace

TransportSettings TransportSettings::FromEnvironment() {
  TransportSettings s;
  // A CGI program (REQUEST_METHOD set) finds a web request's "Proxy:" header
  // in HTTP_PROXY: whoever sends the request would choose the proxy, so only
  // the lower-case spelling counts there.
  const bool cgi = !Getenv("REQUEST_METHOD").empty();
  s.http_proxy = ProxyFrom(cgi ? nullptr : "HTTP_PROXY", "http_proxy");
  s.https_proxy = ProxyFrom("HTTPS_PROXY", "https_proxy");
  s.no_proxy = FirstSet("NO_PROXY", "no_proxy");
  s.ca_file = Getenv("SSL_CERT_FILE");
  s.ca_dir = Getenv("SSL_CERT_DIR");
  return s;
}

TransportSettings TransportSettings::From(const TransportConfig* config) {
  TransportSettings s = FromEnvironment();
  if (config == nullptr) return s;
  // A setting given in code is named by its field when it does not parse.
  if (config->HTTPProxy) s.http_proxy = Proxy("TransportConfig.HTTPProxy", *config->HTTPProxy);
  if (config->HTTPSProxy) s.https_proxy = Proxy("TransportConfig.HTTPSProxy", *config->HTTPSProxy);
  if (config->NoProxy) s.no_proxy = *config->NoProxy;
  if (!config->CAFile.empty()) s.ca_file = config->CAFile;
  if (!config->CADir.empty()) s.ca_dir = config->CADir;
  if (config->MaxIdleConnsPerHost > 0) {
    s.max_idle_per_host = static_cast<size_t>(config->MaxIdleConnsPerHost);
  }
  return s;
}

}  // namespace httpclient
