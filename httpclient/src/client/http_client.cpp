#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "auth/platform_interceptor.h"
#include "bytes/quote.h"
#include "client/build_url.h"
#include "client/http_client_access.h"
#include "client/round_trip.h"
#include "core/ascii.h"
#include "httpclient/client.h"
#include "httpclient/env.h"
#include "httpclient/http_error.h"
#include "httpclient/token_manager.h"
#include "message/bodiless.h"
#include "message/failure.h"
#include "message/headers.h"
#include "message/url.h"
#include "transport/transport.h"

namespace httpclient {
namespace {

constexpr char kDefaultDomainEnv[] = "ZANTH_AUTHN_INNERAPI_DOMAIN";
constexpr char kDefaultAccessKeyEnv[] = "ZANTH_AUTHN_ACCESS_KEY";
constexpr char kDefaultSecretKeyEnv[] = "ZANTH_AUTHN_ACCESS_SECRET";

std::string Or(const std::string& value, const char* fallback) {
  return value.empty() ? std::string(fallback) : value;
}

constexpr std::chrono::nanoseconds kDefaultTimeout = std::chrono::seconds(5);
constexpr int64_t kStrictMaxResponseSize = 50LL * 1048576;

// Ends the request's own context on every way out of Do, and with it the
// exchange of a network body that nobody finished reading inside the
// response chain: closing that body ends its exchange.
class RequestScope {
 public:
  explicit RequestScope(Context ctx) : ctx_(std::move(ctx)) {}
  ~RequestScope() {
    ctx_.Cancel();
    if (body_) (void)body_->Close();  // only ends the exchange; nobody is left to tell
  }
  RequestScope(const RequestScope&) = delete;
  RequestScope& operator=(const RequestScope&) = delete;

  const Context& ctx() const { return ctx_; }
  void set_body(std::shared_ptr<Body> body) { body_ = std::move(body); }

 private:
  Context ctx_;
  std::shared_ptr<Body> body_;
};

// What a network body that is still in the response when Do returns becomes:
// the request's context and connection end with Do, so it can no longer be
// read, and reading says why instead of failing with "context canceled".
class ReleasedBody : public Body {
 public:
  size_t Read(char* /*buf*/, size_t /*len*/, Error* err) override {
    *err = Error::New(
        "http: response already released: read its body inside a response interceptor, "
        "such as NewBufferingInterceptor");
    return 0;
  }
  Error Close() override { return Error(); }
};

// Header merge: the request's headers replace defaults of the same name
// whatever their letter case, under the request's spelling; of the request's
// own names that differ only in letter case the one that sorts last stays.
// Done in the request's map, whose entries are kept rather than copied.
void MergeDefaults(HeaderMap& headers, const HeaderMap& defaults) {
  for (auto it = headers.begin(); it != headers.end();) {
    const std::string& name = it->first;
    const bool spelled_again_later = std::any_of(
        std::next(it), headers.end(), [&name](const auto& h) { return EqualFold(h.first, name); });
    it = spelled_again_later ? headers.erase(it) : std::next(it);
  }
  for (const auto& [name, value] : defaults) {
    if (!HasHeader(headers, name)) headers.emplace(name, value);
  }
}

// The headers under their canonical names, sorted by them; of names that
// differ only in letter case (an interceptor may have added one) the one that
// sorts last wins.
// The values are moved out of `headers` when `take_values`.
HeaderFields CanonicalHeaders(HeaderMap& headers, bool take_values) {
  std::vector<HeaderFields::Field> out;
  out.reserve(headers.size());
  // Each name goes in at its sorted place, which is nearly always the end:
  // the map's order changes only where letter case moves a name. The map
  // gives the spellings of one name in the order they sort, so one already
  // in place gives its value up to the later one.
  for (auto& [name, mapped] : headers) {
    std::string key = CanonicalHeaderKey(name);
    std::string value = take_values ? std::move(mapped) : mapped;
    const auto at =
        std::upper_bound(out.begin(), out.end(), key,
                         [](const std::string& k, const auto& f) { return k < f.first; });
    if (at != out.begin() && std::prev(at)->first == key) {
      std::prev(at)->second = std::move(value);
    } else {
      out.emplace(at, std::move(key), std::move(value));
    }
  }
  return HeaderFields(std::move(out));
}

// A fresh record for one convenience call: the caller's maps copied, its body
// stream and platform identity shared.
RequestConfig WithDefaults(const RequestConfig* config) {
  return config != nullptr ? *config : RequestConfig();
}

// The convenience methods: a copy of the caller's record with the address and
// method set and, for methods that take one, the JSON body encoded.
HttpResult Send(HttpClient& client, const Context& ctx, const char* method, const std::string& url,
                const json::Value* body, const RequestConfig* config) {
  RequestConfig c = WithDefaults(config);
  c.URL = url;
  c.Method = method;
  internal::HttpClientAccess::setJSONBody(c, body);
  return internal::HttpClientAccess::doOwnRecord(client, ctx, c);
}

}  // namespace

HttpClient::HttpClient() = default;
HttpClient::~HttpClient() = default;

std::unique_ptr<HttpClient> NewHttpClient(const std::string& baseURL,
                                          std::chrono::nanoseconds timeout,
                                          const HeaderMap* headers, const PlatformConfig* platform,
                                          const SecurityConfig* security,
                                          const TransportConfig* transport) {
  std::unique_ptr<HttpClient> c(new HttpClient());
  c->baseURL = baseURL;
  c->defaultTimeout = timeout;
  c->httpClient = std::make_unique<Transport>(TransportSettings::From(transport));
  if (c->defaultTimeout <= std::chrono::nanoseconds::zero()) c->defaultTimeout = kDefaultTimeout;
  // One entry per name in any letter case, the spelling that sorts last
  // winning, as a request's own headers replace these.
  if (headers != nullptr) {
    for (const auto& [name, value] : *headers) SetHeader(c->defaultHeaders, name, value);
  }
  if (security != nullptr) c->security = *security;
  if (c->security.StrictMode) {
    if (!c->security.AllowedProtocols) {
      c->security.AllowedProtocols = std::vector<std::string>{"http", "https"};
    }
    if (c->security.MaxResponseSize <= 0) c->security.MaxResponseSize = kStrictMaxResponseSize;
  }
  // Last, so that the plug-in's interceptor is the first of the request chain.
  if (platform != nullptr && platform->Enabled) c->registerPlatformPlugin(*platform);
  return c;
}

HttpResult HttpClient::Get(const Context& ctx, const std::string& url,
                           const RequestConfig* config) {
  return Send(*this, ctx, "GET", url, nullptr, config);
}

HttpResult HttpClient::Post(const Context& ctx, const std::string& url, const json::Value* body,
                            const RequestConfig* config) {
  return Send(*this, ctx, "POST", url, body, config);
}

HttpResult HttpClient::Put(const Context& ctx, const std::string& url, const json::Value* body,
                           const RequestConfig* config) {
  return Send(*this, ctx, "PUT", url, body, config);
}

HttpResult HttpClient::Delete(const Context& ctx, const std::string& url,
                              const RequestConfig* config) {
  return Send(*this, ctx, "DELETE", url, nullptr, config);
}

HttpResult HttpClient::Patch(const Context& ctx, const std::string& url, const json::Value* body,
                             const RequestConfig* config) {
  return Send(*this, ctx, "PATCH", url, body, config);
}

void HttpClient::setJSONBody(RequestConfig& config, const json::Value* body) {
  if (body == nullptr) return;
  Result<std::string> encoded = json::Marshal(*body);
  if (encoded.err) return;
  config.Body = std::make_shared<BytesReader>(std::move(encoded.value));
  if (!config.Headers) config.Headers.emplace();
  if (!HasHeader(*config.Headers, "Content-Type")) {
    (*config.Headers)["Content-Type"] = "application/json";
  }
}

HttpResult HttpClient::runResponseInterceptors(HttpResult in) {
  HttpResult current = std::move(in);
  Interceptors.Response.ForEach(
      [&current](const ResponseInterceptor& i) { current = i(std::move(current)); });
  return current;
}

void HttpClient::ClearTokenCache() {
  if (tokenManager) tokenManager->ClearCache();
}

size_t HttpClient::TokenCacheSize() const { return tokenManager ? tokenManager->CacheSize() : 0; }

void HttpClient::SetDefaultClaims(std::shared_ptr<const PlatformClaims> claims) {
  if (defaultClaims) defaultClaims->Replace(std::move(claims));
}

HttpResult HttpClient::Do(const Context& ctx, RequestConfig* config) {
  if (config != nullptr) return send(ctx, *config, /*ownRecord=*/false);
  RequestConfig empty;
  return send(ctx, empty, /*ownRecord=*/true);
}

HttpResult HttpClient::send(const Context& ctx, RequestConfig& config, bool ownRecord) {
  if (config.Headers) {
    MergeDefaults(*config.Headers, defaultHeaders);
  } else {
    config.Headers = defaultHeaders;
  }

  Error chain_err;
  Interceptors.Request.ForEach([&](const RequestInterceptor& i) {
    if (!chain_err) chain_err = i(config);
  });
  if (chain_err) return {nullptr, chain_err};

  Result<std::string> url = buildURL(config.URL, config.Params ? &*config.Params : nullptr);
  if (url.err) return {nullptr, WrapFailure(FailureKind::kRequest, "build URL", url.err)};

  RoundTripRequest req;
  req.method = config.Method.empty() ? "GET" : config.Method;
  if (!IsToken(req.method)) {
    return {nullptr,
            WrapFailure(FailureKind::kRequest, "create request",
                        Error::New("net/http: invalid method " + QuoteAsciiControls(req.method)))};
  }
  req.url = std::move(url.value);
  req.body = config.Body;
  req.refuse_https_to_http = security.RefuseHTTPSDowngrade;
  if (config.Headers) req.headers = CanonicalHeaders(*config.Headers, ownRecord);

  const std::chrono::nanoseconds timeout =
      config.Timeout > std::chrono::nanoseconds::zero() ? config.Timeout : defaultTimeout;
  RequestScope scope(ctx.WithTimeout(timeout));
  req.ctx = scope.ctx();

  RoundTripResult sent = RoundTrip(*httpClient, std::move(req));
  if (sent.err) return runResponseInterceptors({nullptr, NoResponseError(sent.err)});
  std::shared_ptr<Response> resp = std::move(sent.response);
  scope.set_body(resp->body);

  if (security.MaxResponseSize > 0 && resp->ContentLength &&
      *resp->ContentLength > security.MaxResponseSize && !IsBodiless(*resp)) {
    if (resp->body) (void)resp->body->Close();  // given up unread: the limit is the failure
    return {nullptr, NewTransportFailure(FailureKind::kTooLarge,
                                         "response size " + std::to_string(*resp->ContentLength) +
                                             " bytes exceeds limit of " +
                                             std::to_string(security.MaxResponseSize) + " bytes")};
  }
  const std::shared_ptr<Body> network_body = resp->body;
  HttpResult out = runResponseInterceptors(
      {resp, resp->StatusCode < 400 ? Error()
                                    : HttpError::Make(resp->StatusCode, resp->Status, "", resp)});
  if (out.response && network_body && out.response->body == network_body) {
    out.response->body = std::make_shared<ReleasedBody>();
  }
  return out;
}

Result<std::string> HttpClient::buildURL(const std::string& url, const ParamMap* params) const {
  return internal::BuildURL(baseURL, security.AllowedProtocols, url, params);
}

void HttpClient::registerPlatformPlugin(const PlatformConfig& config) {
  // The environment is read here only; later changes do not reach the client.
  const std::string domainEnv = Or(config.DomainEnv, kDefaultDomainEnv);
  const std::string accessKeyEnv = Or(config.AccessKeyEnv, kDefaultAccessKeyEnv);
  const std::string secretKeyEnv = Or(config.SecretKeyEnv, kDefaultSecretKeyEnv);

  // Missing credentials are not refused here: the tool's configuration loader
  // stops before a client is built, and a library caller may want unsigned keys.
  std::string accessKey = !config.AccessKey.empty() ? config.AccessKey : Getenv(accessKeyEnv);
  std::string secret = !config.SecretKey.empty() ? config.SecretKey : Getenv(secretKeyEnv);

  if (baseURL.empty()) {
    baseURL = !config.BaseURL.empty() ? config.BaseURL : Getenv(domainEnv);
  }

  // The secret lives on only inside the token manager, which also gives a
  // lifetime of zero or less its default.
  tokenManager = JWTTokenManager::NewJWTTokenManager(
      JWTConfig{accessKey, std::move(secret), config.ExpireTime}, config.RefreshBefore,
      config.MaxCachedTokens);

  defaultClaims =
      std::make_shared<internal::DefaultClaims>(std::move(accessKey), config.DefaultClaims);
  Interceptors.Request.Use(internal::NewPlatformAuthInterceptor(defaultClaims, tokenManager));
}

}  // namespace httpclient
