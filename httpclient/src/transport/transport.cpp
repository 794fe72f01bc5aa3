#include "transport/transport.h"

#include <sys/stat.h>

#include "client/headers.h"
#include "client/url.h"
#include "httpclient/env.h"
#include "transport/curl_errors.h"
#include "transport/curl_handles.h"
#include "transport/transfer.h"

namespace httpclient {
namespace {

// Loopback is never sent through a proxy, whatever the environment says.
constexpr char kLoopback[] = "localhost,127.0.0.0/8,::1";

std::string FirstSet(const char* upper, const char* lower) {
  std::string v = Getenv(upper);
  return v.empty() ? Getenv(lower) : v;
}

// "POST" -> "Post", as the failure texts write the method.
std::string MethodWord(const std::string& method) {
  std::string out = AsciiLower(method.empty() ? "GET" : method);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 32);
  return out;
}

bool HasHeader(const TransportRequest& req, std::string_view name) {
  for (const auto& [k, v] : req.headers) {
    if (AsciiLower(k) == AsciiLower(name)) return true;
  }
  return false;
}

// Whether certificates can be verified against libcurl's built-in CA
// directory alone. OpenSSL looks a hashed directory up one issuer at a time,
// while the built-in bundle file is parsed whole for every new TLS context:
// Debian's ~140 roots cost about 230 million instructions (~30 ms), several
// times the rest of a command-line run. On systems that ship both, the
// directory holds the same roots as the bundle (update-ca-certificates writes
// both), so trust is unchanged; without a built-in directory the bundle stays.
bool DefaultCaDirSuffices(CURL* e) {
#if LIBCURL_VERSION_NUM >= 0x075400  // CURLINFO_CAPATH: 7.84.0
  char* dir = nullptr;
  if (curl_easy_getinfo(e, CURLINFO_CAPATH, &dir) != CURLE_OK || dir == nullptr || *dir == '\0') {
    return false;
  }
  struct stat st;
  return stat(dir, &st) == 0 && S_ISDIR(st.st_mode);
#else
  (void)e;
  return false;
#endif
}

}  // namespace

TransportSettings TransportSettings::FromEnvironment() {
  TransportSettings s;
  s.http_proxy = FirstSet("HTTP_PROXY", "http_proxy");
  s.https_proxy = FirstSet("HTTPS_PROXY", "https_proxy");
  s.no_proxy = FirstSet("NO_PROXY", "no_proxy");
  s.ca_file = Getenv("SSL_CERT_FILE");
  s.ca_dir = Getenv("SSL_CERT_DIR");
  return s;
}

Transport::Transport(TransportSettings settings)
    : settings_(std::move(settings)), pool_(std::make_shared<HandlePool>()) {
  http_noproxy_ = settings_.no_proxy.empty() ? kLoopback : settings_.no_proxy + "," + kLoopback;
}

Transport::~Transport() = default;

TransportResult Transport::RoundTrip(const TransportRequest& req) {
  TransportResult out;
  auto fail = [&](const std::string& cause) {
    out.err = Error::New(MethodWord(req.method) + " " + Quote(RedactURL(req.url)) + ": " + cause);
    out.response = nullptr;
    out.transfer = nullptr;
    return out;
  };

  Result<URL> parsed = ParseURL(req.url);
  if (parsed.err) return fail(parsed.err.Text());
  const URL& u = parsed.value;
  if (u.Scheme != "http" && u.Scheme != "https") {
    return fail("unsupported protocol scheme " + Quote(u.Scheme));
  }
  if (u.Host.empty()) return fail("http: no Host in request URL");
  for (const auto& [name, value] : req.headers) {
    if (!IsToken(name)) return fail("net/http: invalid header field name " + Quote(name));
    if (!IsValidHeaderValue(value)) {
      return fail("net/http: invalid header field value for " + Quote(name));
    }
  }
  if (Error e = req.ctx.Err()) return fail(e.Text());

  std::unique_ptr<CurlHandle> handle = pool_->Get();
  if (!handle) return fail("out of memory");
  curl_easy_reset(handle->easy.get());
  auto transfer = std::make_shared<Transfer>(pool_, std::move(handle), req.ctx);
  CURL* e = transfer->easy();

  // The whole request body is held in memory, so a 307/308 redirect can send
  // it again and the request carries an exact Content-Length.
  bool has_body = req.body != nullptr;
  if (has_body) {
    if (Error err = ReadAll(*req.body, &transfer->request_body())) return fail(err.Text());
  }

  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_SHARE, pool_->share());
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings_.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, settings_.ca_file.c_str());
  if (!settings_.ca_dir.empty()) curl_easy_setopt(e, CURLOPT_CAPATH, settings_.ca_dir.c_str());
  if (settings_.ca_file.empty() && settings_.ca_dir.empty()) {
    // Built-in defaults: the same for every handle, so asked once.
    static const bool dir_suffices = DefaultCaDirSuffices(e);
    if (dir_suffices) curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
  }
  // An empty proxy also stops libcurl from reading the environment on its own.
  const std::string& proxy = u.Scheme == "https" ? settings_.https_proxy : settings_.http_proxy;
  curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(e, CURLOPT_NOPROXY, http_noproxy_.c_str());

  // Method and body. POST is libcurl's own, so 301/302/303 turn it into a GET
  // without body; any other method is sent as written.
  const std::string& method = req.method;
  const bool head = method == "HEAD";
  const bool send_body = has_body || method == "POST" || method == "PUT" || method == "PATCH";
  if (method == "POST") {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
  } else if (method == "GET" && !send_body) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (head) {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (send_body && !head) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(transfer->request_body().size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, transfer->request_body().data());
  }

  // Headers: the caller's, and nothing of libcurl's own defaults that the
  // caller did not ask for.
  curl_slist* list = nullptr;
  auto add = [&list](const std::string& line) {
    if (curl_slist* next = curl_slist_append(list, line.c_str())) list = next;
  };
  for (const auto& [name, value] : req.headers) {
    add(value.empty() ? name + ";" : name + ": " + value);
  }
  if (!HasHeader(req, "Accept")) add("Accept:");
  if (!HasHeader(req, "Expect")) add("Expect:");
  if (send_body && !HasHeader(req, "Content-Type")) add("Content-Type:");
  transfer->header_list().reset(list);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);

  // Ask for gzip, and decode it, only when the caller left the encoding open.
  const bool auto_gzip = !HasHeader(req, "Accept-Encoding") && !HasHeader(req, "Range") && !head;
  if (auto_gzip) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");

  if (transfer->Start() != CURLE_OK) return fail("could not start the transfer");
  CURLcode code = CURLE_OK;
  if (Error err = transfer->AwaitHeaders(&code)) {
    transfer->End();
    return fail(err.Text());
  }

  auto resp = std::make_shared<Response>();
  resp->StatusCode = transfer->status_code();
  resp->Status = transfer->status_text();
  ResponseHeaders& h = transfer->mutable_headers();
  const bool decoded = auto_gzip && AsciiLower(h.Get("Content-Encoding")) == "gzip";
  if (decoded) {
    // The length and encoding on the wire say nothing about the decoded body.
    ResponseHeaders kept;
    for (const auto& [k, v] : h.All()) {
      std::string lower = AsciiLower(k);
      if (lower != "content-encoding" && lower != "content-length") kept.Add(k, v);
    }
    h = kept;
  }
  resp->Header = h;
  if (!decoded && AsciiLower(h.Get("Transfer-Encoding")).find("chunked") == std::string::npos) {
    std::string cl = h.Get("Content-Length");
    if (!cl.empty() && cl.size() < 19 && cl.find_first_not_of("0123456789") == std::string::npos) {
      resp->ContentLength = std::stoll(cl);
    }
  }

  long redirects = 0;
  curl_easy_getinfo(e, CURLINFO_REDIRECT_COUNT, &redirects);
  resp->Request.Method = method;
  resp->Request.URL = req.url;
  if (redirects > 0) {
    char* eff = nullptr;
    if (curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff) {
      resp->Request.URL = eff;
    }
    char* eff_method = nullptr;
    if (curl_easy_getinfo(e, CURLINFO_EFFECTIVE_METHOD, &eff_method) == CURLE_OK && eff_method) {
      resp->Request.Method = eff_method;
    }
  }
  Result<URL> final_url = ParseURL(resp->Request.URL);
  resp->Request.Path = final_url.err ? "" : final_url.value.Path;

  transfer->ReleaseIfDone();
  resp->body = transfer;
  out.response = std::move(resp);
  out.transfer = std::move(transfer);
  return out;
}

}  // namespace httpclient
