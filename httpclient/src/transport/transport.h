// The client's HTTP transport on libcurl: HTTP/1.1 over TCP or TLS (always
// verified, with the floor of tls_policy.h), the standard proxy variables,
// redirects (10 requests in all), gzip
// decoded as the body is read, and a pool of handles that keeps connections
// alive between requests while letting concurrent requests run in parallel.
// A response in a content coding other than the gzip it asked for fails the
// exchange (kProtocol); a caller that sets Accept-Encoding gets the body as
// it came.
//
// Redirects are followed here rather than by libcurl, whose rules differ from
// the client's: after a 301, 302 or 303 every method but GET and HEAD becomes
// a GET without body (libcurl 7.88 keeps a custom method such as PUT across a
// 303); 307 and 308 repeat the request as it was; credentials go only to the
// first request's host and never from https to http (a request may refuse
// such a hop altogether).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "httpclient/context.h"
#include "httpclient/error.h"
#include "httpclient/http_error.h"
#include "httpclient/io.h"
#include "httpclient/response.h"
#include "httpclient/transport_config.h"
#include "message/url.h"
#include "transport/ca_store.h"
#include "transport/proxy.h"

namespace httpclient {

class HandlePool;
class Transfer;

// Header lines in the order they go out, names as written.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct TransportRequest {
  Context ctx = Context::Background();  // ends the exchange, also while the body is being read
  std::string method;                   // sent as written
  std::string url;                      // absolute http or https address
  HeaderList headers;                   // names as they go out
  std::shared_ptr<Reader> body;         // may be null
  bool refuse_https_to_http = false;    // a redirect from https to http fails the request
};

struct TransportResult {
  // The final response, its body streaming from the network; null on failure.
  std::shared_ptr<Response> response;
  // "<Method> \"<address>\": <cause>" when no response came back, with the
  // cause reachable through err.Cause(); and what kind of failure it was.
  Error err;
  FailureKind kind = FailureKind::kNone;
  // The response's body as the transport sees it, so the caller can end it.
  std::shared_ptr<Transfer> transfer;
};

// Settings fixed when a client is built: the environment's, with what the
// caller set in code in their place.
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

class Transport {
 public:
  explicit Transport(TransportSettings settings = TransportSettings::FromEnvironment());
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Sends `req` and returns once the final response's headers have arrived
  // (redirects followed), or with the failure. Safe to call from many threads.
  TransportResult RoundTrip(const TransportRequest& req);

 private:
  struct Hop;
  // Sends one hop and waits for its final response's headers.
  std::shared_ptr<Transfer> Send(const Hop& hop, const Context& ctx, Error* err);
  // The steps of setting up a hop's transfer: where and how to connect (TLS,
  // proxy), the method and body, the header lines. SetConnection fails when
  // the hop would need a proxy whose setting does not parse.
  Error SetConnection(Transfer& transfer, const Hop& hop) const;
  static void SetMethodAndBody(Transfer& transfer, const Hop& hop);
  static void SetHeaders(Transfer& transfer, const Hop& hop);
  // The redirect rules: the hop that a redirect with status `code` from `hop`
  // to `url` (parsed: `dest`) makes, with the caller's `headers` less the
  // credentials once the chain has left the first request's host.
  static Hop FollowRedirect(const Hop& hop, int code, std::string url, URL dest, const URL& initial,
                            const HeaderList& headers, bool* keep_credentials);
  // The final hop's response, its body decoded as it is read when `decoded`
  // (the client asked for gzip and got it).
  static std::shared_ptr<Response> MakeResponse(const std::shared_ptr<Transfer>& transfer,
                                                const Hop& hop, const TransportRequest& req,
                                                bool decoded);

  // `text` with the password of either proxy setting shown as "***".
  std::string RedactProxies(std::string text) const;

  TransportSettings settings_;
  // Chosen once, from settings_ and the file system, for every TLS peer:
  // the origin and an https:// proxy alike.
  CaStore ca_;
  std::shared_ptr<HandlePool> pool_;
};

}  // namespace httpclient
