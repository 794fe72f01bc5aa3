// Where a client's requests go and whom they trust: the proxy variables and
// CA locations of the environment, read once when a client is built, with
// what the caller set in code in their place.
#pragma once

#include <cstddef>
#include <string>

#include "httpclient/transport_config.h"
#include "transport/proxy.h"

namespace httpclient {

struct TransportSettings {
  Proxy http_proxy;      // HTTP_PROXY, else http_proxy; only http_proxy under CGI
                         // (REQUEST_METHOD set)
  Proxy https_proxy;     // HTTPS_PROXY, else https_proxy
  std::string no_proxy;  // NO_PROXY, else no_proxy
  std::string ca_file;   // SSL_CERT_FILE: replaces the default CA bundle
  std::string ca_dir;    // SSL_CERT_DIR: replaces the default CA directory
  size_t max_idle_per_host = 64;

  static TransportSettings FromEnvironment();
  // The environment's settings, each one that `config` sets replaced by it;
  // `config` may be null.
  static TransportSettings From(const TransportConfig* config);
};

}  // namespace httpclient
