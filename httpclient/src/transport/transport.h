// The client's HTTP transport on libcurl: one exchange at a time, HTTP/1.1
// over TCP or TLS (always verified, with the floor of tls_policy.h), through
// the proxy the settings choose for its address, on a pool of handles that
// keeps connections alive between requests while letting concurrent requests
// run in parallel.
//
// The transport sends exactly the request it is given and returns its
// answer: it follows no redirect (libcurl's own following is off) and wraps
// no failure in the request's method and address. Both are the client's
// (client/redirect_chain.h, client/round_trip.h).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "httpclient/context.h"
#include "httpclient/error.h"
#include "httpclient/header_fields.h"
#include "httpclient/response.h"
#include "message/url.h"
#include "transport/ca_store.h"
#include "transport/endpoint.h"
#include "transport/settings.h"

namespace httpclient {

class HandlePool;
class Transfer;

// One request as it goes out on a connection.
struct TransportRequest {
  // Sets the address: `text` as written, `read` by the library's parser,
  // `curl_parse` by libcurl's (null when libcurl refuses it), and the
  // endpoint from libcurl's parse, or from the library's without one.
  void SetAddress(std::string text, URL read, std::shared_ptr<CURLU> curl_parse);
  // The same with libcurl's parse made here; a thread that sends to the same
  // address again reuses the parse and endpoint of its last one.
  void SetAddress(std::string text, URL read);

  Context ctx = Context::Background();  // ends the exchange, also while the body is being read
  std::string method;                   // sent as written
  std::string url;                      // absolute address, as written
  URL parsed;                           // `url` as the library's parser reads it
  // `url` as libcurl parsed it, handed to libcurl as it is; null when libcurl
  // refuses the address (the exchange then fails in libcurl's words).
  std::shared_ptr<CURLU> address;
  // `address` written out as libcurl writes it before each transfer, when
  // known already; handed over with it, libcurl takes it instead of writing
  // it again.
  std::shared_ptr<const std::string> address_text;
  Endpoint endpoint;     // where the connection goes, read from `address` when there is one
  HeaderFields headers;  // in the order they go out, names as written; checked by the caller
  // The request body, and what keeps its bytes alive (null: no body).
  std::string_view body;
  std::shared_ptr<const void> body_owner;
  bool ask_gzip = false;  // send "Accept-Encoding: gzip"

  // Whether the request sends a body (an empty one for a POST, PUT or PATCH
  // without one); a HEAD never does.
  bool SendsBody() const {
    return method != "HEAD" &&
           (body_owner != nullptr || method == "POST" || method == "PUT" || method == "PATCH");
  }
};

class Transport {
 public:
  explicit Transport(TransportSettings settings = TransportSettings::FromEnvironment());
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Sends `req` and returns once its final response's headers have arrived
  // (interim 1xx answers skipped), the transfer then being that response's
  // body; or null with the failure in `*err`. Safe to call from many threads.
  std::shared_ptr<Transfer> Send(const TransportRequest& req, Error* err);

  // The response to `req` whose answer `transfer` holds, its body decoded as
  // it is read when `decoded` (gzip asked for and given: GzipCoded). The
  // method and address move from `req` to the response's Request; its Header
  // is left to the caller, whose headers they are.
  static std::shared_ptr<Response> MakeResponse(const std::shared_ptr<Transfer>& transfer,
                                                TransportRequest&& req, bool decoded);

  // `text` with the password of either proxy setting shown as "***".
  std::string RedactProxies(std::string text) const;

 private:
  // The steps of setting up a transfer: where and how to connect (TLS,
  // proxy), the method and body, the header lines. SetConnection fails when
  // the request would need a proxy whose setting does not parse.
  Error SetConnection(Transfer& transfer, const TransportRequest& req) const;
  static void SetMethodAndBody(Transfer& transfer, const TransportRequest& req);
  static void SetHeaders(Transfer& transfer, const TransportRequest& req);

  // Constant after construction, so read by every thread without a lock.
  const TransportSettings settings_;
  // Chosen once, from settings_ and the file system, for every TLS peer:
  // the origin and an https:// proxy alike.
  const CaStore ca_;
  const std::shared_ptr<HandlePool> pool_;  // locks itself
};

}  // namespace httpclient
