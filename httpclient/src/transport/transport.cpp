#include "transport/transport.h"

#include "bytes/quote.h"
#include "core/ascii.h"
#include "message/failure.h"
#include "transport/curl_errors.h"
#include "transport/curl_handles.h"
#include "transport/gzip_body.h"
#include "transport/proxy.h"
#include "transport/tls_policy.h"
#include "transport/transfer.h"

namespace httpclient {
namespace {

// The address this thread parsed last: as libcurl parsed it, as libcurl
// writes that parse out before a transfer, and its endpoint. libcurl copies
// a parse it is handed and otherwise only reads it, so one parse serves every
// request to the address, on every thread that still holds it. The exception
// is a host with a "%" in it (decoded from "%25"), which libcurl re-escapes
// in place when it writes the address out: an address with a "%" anywhere is
// parsed afresh each time. So is a long one, which the thread would otherwise
// keep after its request.
struct LastAddress {
  std::string url;
  std::shared_ptr<CURLU> parse;
  std::shared_ptr<const std::string> text;  // null when libcurl could not write it
  Endpoint endpoint;
};
constexpr size_t kMaxRememberedAddress = 2048;

}  // namespace

void TransportRequest::SetAddress(std::string text, URL read, std::shared_ptr<CURLU> curl_parse) {
  url = std::move(text);
  parsed = std::move(read);
  address = std::move(curl_parse);
  address_text = nullptr;
  endpoint = address ? EndpointOf(address.get()) : EndpointOf(parsed);
}

void TransportRequest::SetAddress(std::string text, URL read) {
  thread_local LastAddress last;
  if (last.parse == nullptr || text != last.url) {
    std::shared_ptr<CURLU> parse = ParseForCurl(text);
    if (parse == nullptr || text.size() > kMaxRememberedAddress ||
        text.find('%') != std::string::npos) {
      SetAddress(std::move(text), std::move(read), std::move(parse));
      return;
    }
    LastAddress fresh{text, std::move(parse), nullptr, Endpoint()};
    // As libcurl writes it before a transfer: curl_url_get, no flags.
    if (const CurlStringPtr out = CurlUrlPart(fresh.parse.get(), CURLUPART_URL)) {
      fresh.text = std::make_shared<const std::string>(out.get());
    }
    fresh.endpoint = EndpointOf(fresh.parse.get());
    last = std::move(fresh);
  }
  url = std::move(text);
  parsed = std::move(read);
  address = last.parse;
  address_text = last.text;
  endpoint = last.endpoint;
}

Transport::Transport(TransportSettings settings)
    : settings_(std::move(settings)),
      ca_(SelectCaStore(settings_.ca_file, settings_.ca_dir)),
      pool_(std::make_shared<HandlePool>(settings_.max_idle_per_host)) {}

Transport::~Transport() = default;

std::string Transport::RedactProxies(std::string text) const {
  return settings_.https_proxy.Redact(settings_.http_proxy.Redact(std::move(text)));
}

std::shared_ptr<Transfer> Transport::Send(const TransportRequest& req, Error* err) {
  // What a request must be is checked on the library's own reading of its
  // address, whose texts these are: libcurl would read "http:///x" as an
  // address of host "x".
  const URL& u = req.parsed;
  const Context& ctx = req.ctx;
  if (u.Scheme != "http" && u.Scheme != "https") {
    *err = NewTransportFailure(FailureKind::kRequest,
                               "unsupported protocol scheme " + QuoteAsciiControls(u.Scheme));
    return nullptr;
  }
  if (u.Host.empty()) {
    *err = NewTransportFailure(FailureKind::kRequest, "http: no Host in request URL");
    return nullptr;
  }
  if (Error e = ctx.Err()) {
    *err = e;
    return nullptr;
  }
  // Connections are kept by the origin they reach; the proxy settings are the
  // same for every request of a client, so the origin decides the route too.
  const Endpoint& to = req.endpoint;
  std::string origin;
  origin.reserve(to.scheme.size() + to.host.size() + to.port.size() + 4);
  origin.append(to.scheme).append("://").append(to.host).append(":").append(to.port);
  std::unique_ptr<CurlHandle> handle = pool_->Get(origin);
  if (!handle || !ReadyForTransfer(*handle, pool_->share())) {
    // libcurl's handles need memory and, for the multi handle's wake-up
    // pair, two descriptors.
    *err = OutOfDescriptors() ? NewTransportFailure(FailureKind::kOther, kTooManyOpenFiles)
                              : Error::New("out of memory");
    return nullptr;
  }
  handle->origin = std::move(origin);
  auto transfer = std::make_shared<Transfer>(pool_, std::move(handle), ctx);
  if (Error e = SetConnection(*transfer, req)) {
    *err = e;
    return nullptr;
  }
  SetMethodAndBody(*transfer, req);
  SetHeaders(*transfer, req);

  if (transfer->Start() != CURLE_OK) {
    *err = Error::New("could not start the transfer");
    return nullptr;
  }
  CURLcode code = CURLE_OK;
  if (Error e2 = transfer->AwaitHeaders(&code)) {
    (void)transfer->Close();  // e2 says what went wrong
    *err = e2;
    return nullptr;
  }
  return transfer;
}

Error Transport::SetConnection(Transfer& transfer, const TransportRequest& req) const {
  CURL* e = transfer.easy();
  // libcurl takes the address as parsed already; one it refuses goes as text,
  // for libcurl to fail in its own words.
  if (req.address) {
    transfer.keep_address(req.address);
    curl_easy_setopt(e, CURLOPT_CURLU, req.address.get());
    if (req.address_text) curl_easy_setopt(e, CURLOPT_URL, req.address_text->c_str());
  } else {
    curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  }
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // A name lookup still running when the request ends (at its deadline, on
  // a cancel) is left to finish on its own thread rather than waited for, so
  // a resolver that never answers cannot hold the caller past the deadline.
  curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  SetTlsPolicy(e);
  // Each hop picks its proxy by its own scheme; loopback and the no-proxy
  // list go direct. Empty settings also stop libcurl from reading the
  // environment on its own.
  const Endpoint& to = req.endpoint;
  const Proxy& proxy = to.scheme == "https" ? settings_.https_proxy : settings_.http_proxy;
  const bool direct = proxy.empty() || IsLoopbackHost(to.host) ||
                      NoProxyMatches(settings_.no_proxy, to.host, to.port);
  if (!direct && !proxy.valid()) {
    // Not shown: a password with a "#" or "@" in it is what usually breaks
    // such an address.
    return NewTransportFailure(FailureKind::kRequest, "invalid proxy URL in " + proxy.variable());
  }
  // The same trust for the origin and for an https:// proxy; libcurl's
  // built-in defaults never apply (a null path turns one off).
  const bool tls_proxy = !direct && EqualFold(proxy.url().substr(0, 8), "https://");
  if (ca_.err && (to.scheme == "https" || tls_proxy)) return ca_.err;
  const char* ca_file = ca_.file.empty() ? nullptr : ca_.file.c_str();
  const char* ca_dir = ca_.dir.empty() ? nullptr : ca_.dir.c_str();
  curl_easy_setopt(e, CURLOPT_CAINFO, ca_file);
  curl_easy_setopt(e, CURLOPT_CAPATH, ca_dir);
  curl_easy_setopt(e, CURLOPT_PROXY_CAINFO, ca_file);
  curl_easy_setopt(e, CURLOPT_PROXY_CAPATH, ca_dir);
  curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_PROXY, direct ? "" : proxy.url().c_str());
  curl_easy_setopt(e, CURLOPT_NOPROXY, "");
  transfer.set_proxy_address(direct ? std::string() : proxy.address());
  return Error();
}

void Transport::SetMethodAndBody(Transfer& transfer, const TransportRequest& req) {
  CURL* e = transfer.easy();
  const std::string& method = req.method;
  const bool head = method == "HEAD";
  const bool send_body = req.SendsBody();
  transfer.set_resendable(method == "GET" || method == "HEAD" || method == "PUT" ||
                          method == "DELETE" || method == "OPTIONS" || method == "TRACE");
  if (method == "POST") {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
  } else if (method == "GET" && !send_body) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (head) {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (send_body) {
    transfer.keep_request_body(req.body_owner);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.body.empty() ? "" : req.body.data());
  }
}

// The caller's headers, and nothing of libcurl's own defaults that the caller
// did not ask for.
void Transport::SetHeaders(Transfer& transfer, const TransportRequest& req) {
  CURL* e = transfer.easy();
  const bool send_body = req.SendsBody();
  CurlHandle::SentHeaders& sent = transfer.sent_headers();
  if (!sent.whole || sent.fields != req.headers || sent.body != send_body ||
      sent.gzip != req.ask_gzip) {
    curl_slist* list = nullptr;
    bool whole = true;
    auto add = [&list, &whole](const std::string& line) {
      curl_slist* next = curl_slist_append(list, line.c_str());
      if (next != nullptr) list = next;
      whole = whole && next != nullptr;
    };
    for (const auto& [name, value] : req.headers) {
      std::string line = name;
      line.append(value.empty() ? ";" : ": ").append(value);
      add(line);
    }
    if (!req.headers.Has("Accept")) add("Accept:");
    if (!req.headers.Has("Expect")) add("Expect:");
    if (send_body && !req.headers.Has("Content-Type")) add("Content-Type:");
    // Ask for gzip only when the caller left the encoding open; the response
    // then decodes it as the body is read (MakeResponse).
    if (req.ask_gzip) add("Accept-Encoding: gzip");
    sent.list.reset(list);
    sent.whole = false;
    sent.fields = req.headers;
    // A list that lost a line to memory is not used for the next request.
    sent.whole = whole;
    sent.body = send_body;
    sent.gzip = req.ask_gzip;
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, sent.list.get());
  // libcurl passes every body on as it arrived: it would otherwise inflate a
  // "Transfer-Encoding: gzip" body on its own, all of one network read at once.
  curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
}

std::shared_ptr<Response> Transport::MakeResponse(const std::shared_ptr<Transfer>& transfer,
                                                  TransportRequest&& req, bool decoded) {
  auto resp = std::make_shared<Response>();
  resp->StatusCode = transfer->status_code();
  resp->Status = transfer->status_text();
  // The transfer's headers are not looked at again: they move to the response.
  HeaderFields& h = transfer->mutable_headers();
  if (decoded) {
    // The length and encoding on the wire say nothing about the decoded body.
    h.Del("Content-Encoding");
    h.Del("Content-Length");
  }
  resp->Header = std::move(h);
  const HeaderFields& headers = resp->Header;
  const std::string* coding = headers.Find("Transfer-Encoding");
  if (!decoded && (coding == nullptr || AsciiLower(*coding).find("chunked") == std::string::npos)) {
    const std::string* cl = headers.Find("Content-Length");
    if (cl != nullptr && !cl->empty() && cl->size() < 19 &&
        cl->find_first_not_of("0123456789") == std::string::npos) {
      resp->ContentLength = std::stoll(*cl);
    }
  }
  resp->Request.Method = std::move(req.method);
  resp->Request.URL = std::move(req.url);
  resp->Request.Path = std::move(req.parsed.Path);

  transfer->ReleaseIfDone();
  if (decoded) {
    resp->body = std::make_shared<GzipBody>(transfer, req.ctx);
  } else {
    resp->body = transfer;
  }
  return resp;
}

}  // namespace httpclient
