#include "transport/transport.h"

#include <typeinfo>

#include "core/quote.h"
#include "core/safe_text.h"
#include "httpclient/env.h"
#include "message/bodiless.h"
#include "message/failure.h"
#include "message/headers.h"
#include "message/url.h"
#include "transport/curl_errors.h"
#include "transport/curl_handles.h"
#include "transport/gzip_body.h"
#include "transport/proxy.h"
#include "transport/redirect.h"
#include "transport/tls_policy.h"
#include "transport/transfer.h"

namespace httpclient {
namespace {

// The requests one request may make in all, its redirects included: a
// redirect in answer to the last of them fails it, "stopped after 10
// redirects" in the words of the common clients.
constexpr int kMaxRedirects = 10;
// A redirect's body up to this size is read so its connection can be reused.
constexpr size_t kMaxDiscard = 2048;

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

// "POST" -> "Post", as the failure texts write the method.
std::string MethodWord(const std::string& method) {
  std::string out = AsciiLower(method.empty() ? "GET" : method);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 32);
  return out;
}

bool HasHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, name)) return true;
  }
  return false;
}

// Header lines must be well-formed: a name that is a token, a value without
// line breaks or other control bytes (which would smuggle in further lines).
Error CheckHeaders(const HeaderList& headers) {
  for (const auto& [name, value] : headers) {
    if (!IsToken(name)) return Error::New("net/http: invalid header field name " + Quote(name));
    if (!IsValidHeaderValue(value)) {
      return Error::New("net/http: invalid header field value for " + Quote(name));
    }
  }
  return Error();
}

// Reads a caller's stream to its end into `*out`, straight into its memory,
// checking `ctx` before every read.
Error ReadRequestBody(Reader& body, const Context& ctx, std::string* out) {
  constexpr size_t kFirstRead = 65536;
  size_t size = 0;
  out->resize(kFirstRead);
  for (;;) {
    if (Error e = ctx.Err()) return e;
    if (size == out->size()) out->resize(2 * size);
    Error err;
    const size_t n = body.Read(out->data() + size, out->size() - size, &err);
    size += n;
    if (err || n == 0) {
      out->resize(size);
      return err;
    }
  }
}

// Whether the body of a response to a request that asked for gzip (and for
// nothing else) is gzip: "gzip" and "x-gzip" are, "identity" and no coding at
// all are not, names in any letter case. Any other coding, or two stacked,
// is one the transport did not ask for and cannot decode: the exchange fails
// rather than hand over coded bytes as the body.
Error GzipCoded(const ResponseHeaders& headers, bool* gzip) {
  *gzip = false;
  std::string sent;  // every Content-Encoding line, as a list
  for (const auto& [name, value] : headers.All()) {
    if (!EqualFold(name, "content-encoding")) continue;
    if (!sent.empty()) sent.append(", ");
    sent.append(value);
  }
  int codings = 0;
  bool other = false;
  std::string_view rest = sent;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string_view name = TrimBlank(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (name.empty() || EqualFold(name, "identity")) continue;
    ++codings;
    other = other || !(EqualFold(name, "gzip") || EqualFold(name, "x-gzip"));
  }
  if (other || codings > 1) {
    // Named, but no more of it than a coding needs: the record that shows it
    // is no place for a hostile server's 300 KB header.
    constexpr size_t kShown = 64;
    if (sent.size() > kShown) sent.replace(kShown, std::string::npos, "...");
    return NewTransportFailure(FailureKind::kProtocol, "unsupported content coding " + Quote(sent));
  }
  *gzip = codings == 1;
  return Error();
}

}  // namespace

struct Transport::Hop {
  std::string method;
  std::string url;
  URL parsed;
  HeaderList headers;
  // The request body, and what keeps its bytes alive (null: no body).
  std::string_view body;
  std::shared_ptr<const void> body_owner;
  bool ask_gzip = false;                    // send "Accept-Encoding: gzip"

  // Whether the hop sends a body (an empty one for a POST, PUT or PATCH
  // without one); a HEAD never does.
  bool SendsBody() const {
    return method != "HEAD" &&
           (body_owner != nullptr || method == "POST" || method == "PUT" || method == "PATCH");
  }
};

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

Transport::Transport(TransportSettings settings)
    : settings_(std::move(settings)),
      ca_(SelectCaStore(settings_.ca_file, settings_.ca_dir)),
      pool_(std::make_shared<HandlePool>(settings_.max_idle_per_host)) {}

Transport::~Transport() = default;

std::string Transport::RedactProxies(std::string text) const {
  return settings_.https_proxy.Redact(settings_.http_proxy.Redact(std::move(text)));
}

std::shared_ptr<Transfer> Transport::Send(const Hop& hop, const Context& ctx, Error* err) {
  const URL& u = hop.parsed;
  if (u.Scheme != "http" && u.Scheme != "https") {
    *err = NewTransportFailure(FailureKind::kRequest,
                               "unsupported protocol scheme " + Quote(u.Scheme));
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
  std::string origin = u.Scheme + "://" + ConnectHost(u) + ":" + ConnectPort(u);
  std::unique_ptr<CurlHandle> handle = pool_->Get(origin);
  if (!handle) {
    // libcurl's handles need memory and, for the multi handle's wake-up
    // pair, two descriptors.
    *err = OutOfDescriptors() ? NewTransportFailure(FailureKind::kOther, kTooManyOpenFiles)
                              : Error::New("out of memory");
    return nullptr;
  }
  curl_easy_reset(handle->easy.get());
  handle->origin = std::move(origin);
  auto transfer = std::make_shared<Transfer>(pool_, std::move(handle), ctx);
  if (Error e = SetConnection(*transfer, hop)) {
    *err = e;
    return nullptr;
  }
  SetMethodAndBody(*transfer, hop);
  SetHeaders(*transfer, hop);

  if (transfer->Start() != CURLE_OK) {
    *err = Error::New("could not start the transfer");
    return nullptr;
  }
  CURLcode code = CURLE_OK;
  if (Error e2 = transfer->AwaitHeaders(&code)) {
    transfer->End();
    *err = e2;
    return nullptr;
  }
  return transfer;
}

Error Transport::SetConnection(Transfer& transfer, const Hop& hop) const {
  CURL* e = transfer.easy();
  const URL& u = hop.parsed;
  curl_easy_setopt(e, CURLOPT_URL, hop.url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // A name lookup still running when the request ends (at its deadline, on
  // a cancel) is left to finish on its own thread rather than waited for, so
  // a resolver that never answers cannot hold the caller past the deadline.
  curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(e, CURLOPT_SHARE, pool_->share());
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
  const Proxy& proxy = u.Scheme == "https" ? settings_.https_proxy : settings_.http_proxy;
  const std::string host = ConnectHost(u);
  const bool direct = proxy.empty() || IsLoopbackHost(host) ||
                      NoProxyMatches(settings_.no_proxy, host, ConnectPort(u));
  if (!direct && !proxy.valid()) {
    // Not shown: a password with a "#" or "@" in it is what usually breaks
    // such an address.
    return NewTransportFailure(FailureKind::kRequest, "invalid proxy URL in " + proxy.variable());
  }
  // The same trust for the origin and for an https:// proxy; libcurl's
  // built-in defaults never apply (a null path turns one off).
  const bool tls_proxy = !direct && EqualFold(proxy.url().substr(0, 8), "https://");
  if (ca_.err && (u.Scheme == "https" || tls_proxy)) return ca_.err;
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

void Transport::SetMethodAndBody(Transfer& transfer, const Hop& hop) {
  CURL* e = transfer.easy();
  const std::string& method = hop.method;
  const bool head = method == "HEAD";
  const bool send_body = hop.SendsBody();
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
    transfer.keep_request_body(hop.body_owner);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, hop.body.empty() ? "" : hop.body.data());
  }
}

// The caller's headers, and nothing of libcurl's own defaults that the caller
// did not ask for.
void Transport::SetHeaders(Transfer& transfer, const Hop& hop) {
  CURL* e = transfer.easy();
  const bool send_body = hop.SendsBody();
  CurlHandle::SentHeaders& sent = transfer.sent_headers();
  if (!sent.whole || sent.fields != hop.headers || sent.body != send_body ||
      sent.gzip != hop.ask_gzip) {
    curl_slist* list = nullptr;
    bool whole = true;
    auto add = [&list, &whole](const std::string& line) {
      curl_slist* next = curl_slist_append(list, line.c_str());
      if (next != nullptr) list = next;
      whole = whole && next != nullptr;
    };
    for (const auto& [name, value] : hop.headers) {
      std::string line = name;
      line.append(value.empty() ? ";" : ": ").append(value);
      add(line);
    }
    if (!HasHeader(hop.headers, "Accept")) add("Accept:");
    if (!HasHeader(hop.headers, "Expect")) add("Expect:");
    if (send_body && !HasHeader(hop.headers, "Content-Type")) add("Content-Type:");
    // Ask for gzip only when the caller left the encoding open; RoundTrip then
    // decodes it as the body is read.
    if (hop.ask_gzip) add("Accept-Encoding: gzip");
    sent.list.reset(list);
    sent.whole = false;
    sent.fields = hop.headers;
    // A list that lost a line to memory is not used for the next request.
    sent.whole = whole;
    sent.body = send_body;
    sent.gzip = hop.ask_gzip;
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, sent.list.get());
  // libcurl passes every body on as it arrived: it would otherwise inflate a
  // "Transfer-Encoding: gzip" body on its own, all of one network read at once.
  curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
}

TransportResult Transport::RoundTrip(const TransportRequest& req) {
  TransportResult out;
  // A failure may quote what a server sent (a Location that echoes the
  // request), so the request's own credentials are masked in it.
  std::string_view credentials;
  for (const auto& [name, value] : req.headers) {
    if (EqualFold(name, "authorization")) credentials = CredentialsOf(value);
  }
  // `kind` is the failure's kind unless `cause` knows its own. The cause stays
  // reachable (err.Is(ErrDeadlineExceeded())), unless it had to be masked.
  auto fail = [&](const std::string& url, const Error& cause, FailureKind kind) {
    out.kind = FailureKindOf(cause, kind);
    const std::string masked = RedactProxies(MaskAll(cause.Text(), credentials));
    out.err =
        Error::Wrap(MaskAll(MethodWord(req.method) + " " + Quote(RedactURL(url)), credentials),
                    masked == cause.Text() ? cause : Error::New(masked));
    return out;
  };

  Hop hop;
  hop.method = req.method;
  hop.url = req.url;
  Result<URL> parsed = ParseURL(req.url);
  if (parsed.err) return fail(req.url, parsed.err, FailureKind::kRequest);
  hop.parsed = parsed.value;
  if (Error err = CheckHeaders(req.headers)) return fail(req.url, err, FailureKind::kRequest);
  hop.headers = req.headers;
  // The whole request body is held in memory, so a 307/308 redirect can send
  // it again and the request carries an exact Content-Length. It is read
  // under the request's deadline: a caller's stream that trickles or never
  // ends fails the request when the time is up.
  // Bytes already in memory (a BytesReader itself, not a class that reads it
  // its own way) are sent from where they are, without a copy.
  if (req.body && typeid(*req.body) == typeid(BytesReader)) {
    hop.body = static_cast<BytesReader&>(*req.body).Take();
    hop.body_owner = req.body;
  } else if (req.body) {
    auto data = std::make_shared<std::string>();
    if (Error err = ReadRequestBody(*req.body, req.ctx, data.get())) {
      return fail(req.url, err, FailureKind::kRequest);
    }
    hop.body = *data;
    hop.body_owner = std::move(data);
  }
  const URL initial = hop.parsed;
  const bool auto_gzip = !HasHeader(req.headers, "Accept-Encoding") &&
                         !HasHeader(req.headers, "Range") && req.method != "HEAD";
  hop.ask_gzip = auto_gzip;

  bool keep_credentials = true;
  std::shared_ptr<Transfer> transfer;
  for (int sent = 1;; ++sent) {
    Error err;
    transfer = Send(hop, req.ctx, &err);
    if (!transfer) return fail(hop.url, err, FailureKind::kOther);
    const int code = transfer->status_code();
    const std::string location = transfer->headers().Get("Location");
    if (!IsRedirect(code) || location.empty()) break;

    if (sent == kMaxRedirects) {
      transfer->Close();
      return fail(location,
                  Error::New("stopped after " + std::to_string(kMaxRedirects) + " redirects"),
                  FailureKind::kRedirectLimit);
    }
    Result<std::string> next = ResolveLocation(hop.url, location);
    if (next.err) {
      transfer->Close();
      return fail(hop.url, next.err, FailureKind::kProtocol);
    }
    Result<URL> next_parsed = ParseURL(next.value);
    if (next_parsed.err) {
      transfer->Close();
      return fail(hop.url, next_parsed.err, FailureKind::kProtocol);
    }
    if (req.refuse_https_to_http && hop.parsed.Scheme == "https" &&
        next_parsed.value.Scheme == "http") {
      transfer->Close();
      return fail(next.value, Error::New("refused redirect from https to http"),
                  FailureKind::kRedirectLimit);
    }
    transfer->Discard(kMaxDiscard);
    hop = FollowRedirect(hop, code, next.value, next_parsed.value, initial, req.headers,
                         &keep_credentials);
  }

  bool gzip = false;
  if (auto_gzip && !IsBodiless(hop.method, transfer->status_code())) {
    if (Error err = GzipCoded(transfer->headers(), &gzip)) {
      transfer->Close();
      return fail(hop.url, err, FailureKind::kProtocol);
    }
  }
  out.response = MakeResponse(transfer, hop, req, gzip);
  out.transfer = std::move(transfer);
  return out;
}

Transport::Hop Transport::FollowRedirect(const Hop& hop, int code, std::string url, URL dest,
                                         const URL& initial, const HeaderList& headers,
                                         bool* keep_credentials) {
  Hop following;
  following.url = std::move(url);
  following.parsed = std::move(dest);
  following.method = hop.method;
  following.ask_gzip = hop.ask_gzip;
  // 307 and 308 repeat the request as it was; the others turn it into a GET
  // without a body (a HEAD stays a HEAD).
  if (code == 307 || code == 308) {
    following.body = hop.body;
    following.body_owner = hop.body_owner;
  } else if (hop.method != "GET" && hop.method != "HEAD") {
    following.method = "GET";
  }
  // Once a hop has lost the credentials, no later hop gets them back.
  *keep_credentials = *keep_credentials && KeepsCredentials(initial, hop.parsed, following.parsed);
  for (const auto& h : headers) {
    if (EqualFold(h.first, "referer")) continue;
    if (*keep_credentials || !IsCredentialHeader(h.first)) following.headers.push_back(h);
  }
  std::string referer = Referer(hop.parsed, following.parsed);
  if (!referer.empty()) following.headers.emplace_back("Referer", std::move(referer));
  return following;
}

std::shared_ptr<Response> Transport::MakeResponse(const std::shared_ptr<Transfer>& transfer,
                                                  const Hop& hop, const TransportRequest& req,
                                                  bool decoded) {
  auto resp = std::make_shared<Response>();
  resp->StatusCode = transfer->status_code();
  resp->Status = transfer->status_text();
  // The transfer's headers are not looked at again: they move to the response.
  ResponseHeaders& h = transfer->mutable_headers();
  if (decoded) {
    // The length and encoding on the wire say nothing about the decoded body.
    ResponseHeaders kept;
    for (const auto& [k, v] : h.All()) {
      if (!EqualFold(k, "content-encoding") && !EqualFold(k, "content-length")) kept.Add(k, v);
    }
    h = std::move(kept);
  }
  resp->Header = std::move(h);
  const ResponseHeaders& headers = resp->Header;
  if (!decoded &&
      AsciiLower(headers.Get("Transfer-Encoding")).find("chunked") == std::string::npos) {
    std::string cl = headers.Get("Content-Length");
    if (!cl.empty() && cl.size() < 19 && cl.find_first_not_of("0123456789") == std::string::npos) {
      resp->ContentLength = std::stoll(cl);
    }
  }
  resp->Request.Method = hop.method;
  resp->Request.URL = hop.url;
  resp->Request.Path = hop.parsed.Path;
  resp->Request.Header = req.headers;

  transfer->ReleaseIfDone();
  if (decoded) {
    resp->body = std::make_shared<GzipBody>(transfer, req.ctx);
  } else {
    resp->body = transfer;
  }
  return resp;
}

}  // namespace httpclient
