// TransportConfig: where a client's connections go and what they trust,
// given in code. Every setting left unset is taken from the environment when
// the client is built, as it is for a client built without one, so a service
// that must not call setenv while its threads run can still choose proxies
// and CA files per client:
//
//   httpclient::TransportConfig net;
//   net.HTTPSProxy = "http://proxy.internal:3128";
//   net.NoProxy = "10.0.0.0/8,.internal";
//   net.CAFile = "/etc/myservice/ca.pem";
//   auto client = httpclient::NewHttpClient(base, 10s, nullptr, nullptr, nullptr, &net);
#pragma once

#include <optional>
#include <string>

namespace httpclient {

struct TransportConfig {
  // The proxy for http:// and for https:// requests, read as the proxy
  // variables are. Unset: HTTP_PROXY / http_proxy and HTTPS_PROXY /
  // https_proxy. Set to "": no proxy for that scheme, whatever the
  // environment says.
  std::optional<std::string> HTTPProxy;
  std::optional<std::string> HTTPSProxy;
  // Hosts, domains, addresses and CIDR blocks reached without a proxy, in
  // the syntax of NO_PROXY. Unset: NO_PROXY / no_proxy. Loopback never goes
  // through a proxy either way.
  std::optional<std::string> NoProxy;
  // Trusted roots: a PEM bundle that replaces the CA bundle, and a directory
  // of certificates under OpenSSL's hashed names (several separated by ':')
  // that replaces the CA directory. Each left empty keeps its own default:
  // SSL_CERT_FILE or SSL_CERT_DIR, else the system's. Certificates are
  // verified in every case.
  std::string CAFile;
  std::string CADir;
  // Idle connections kept for reuse per host (scheme, host and port); one
  // more finishing its request is closed. Zero or less: 64.
  int MaxIdleConnsPerHost = 0;
};

}  // namespace httpclient
