// HttpClient: the library's general HTTP client on libcurl. Built once with a
// base URL, a default time limit, default headers and optional limits; then
// every request runs through the request interceptors, is sent under its own
// deadline, and its outcome through the response interceptors.
//
//   auto client = httpclient::NewHttpClient("https://api.example", 5s);
//   auto [resp, err] = client->Get(httpclient::Context::Background(), "/items/7");
//
// A status of 400 or above comes back as the response together with an
// HttpError. One client serves concurrent requests from several threads and
// keeps connections alive between requests.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "httpclient/context.h"
#include "httpclient/error.h"
#include "httpclient/interceptor.h"
#include "httpclient/io.h"
#include "httpclient/json/writer.h"
#include "httpclient/platform.h"
#include "httpclient/request.h"
#include "httpclient/response.h"
#include "httpclient/transport_config.h"

namespace httpclient {

class JWTTokenManager;
class Transport;
namespace internal {
class DefaultClaims;
struct HttpClientAccess;
}  // namespace internal

// Optional protocol and response-size limits.
struct SecurityConfig {
  std::optional<std::vector<std::string>> AllowedProtocols;  // absent or empty: any scheme
  // Bytes of declared length (a kTooLarge beyond it); zero or less: no limit.
  // Not applied to a response without a body by its method or status (HEAD,
  // 1xx, 204, 304).
  int64_t MaxResponseSize = 0;
  bool StrictMode = false;  // fills in {"http","https"} and 50 MiB where unset
  // A redirect from https to http fails the request (kRedirectLimit) instead
  // of being followed without the credentials: an answer that came in the
  // clear could have been written by anyone on the way.
  bool RefuseHTTPSDowngrade = false;
};

class HttpClient {
 public:
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const std::string& GetBaseURL() const { return baseURL; }

  // Convenience methods: each works on its own copy of `config` (which may be
  // null), sets URL and method, and for Post, Put and Patch encodes `body`
  // (when given) as the JSON request body.
  HttpResult Get(const Context& ctx, const std::string& url, const RequestConfig* config = nullptr);
  HttpResult Post(const Context& ctx, const std::string& url, const json::Value* body = nullptr,
                  const RequestConfig* config = nullptr);
  HttpResult Put(const Context& ctx, const std::string& url, const json::Value* body = nullptr,
                 const RequestConfig* config = nullptr);
  HttpResult Delete(const Context& ctx, const std::string& url,
                    const RequestConfig* config = nullptr);
  HttpResult Patch(const Context& ctx, const std::string& url, const json::Value* body = nullptr,
                   const RequestConfig* config = nullptr);

  // Sends one request described by `config` (null: an empty record, a GET of
  // the base URL). Returns once the response headers have arrived; the body is
  // read from the network by whoever reads it inside the response chain.
  HttpResult Do(const Context& ctx, RequestConfig* config);

  // The platform plug-in's token cache: forget every token (the next request
  // of each identity signs a new one), and how many identities it holds. Both
  // are safe while requests run; without the plug-in there is no cache.
  void ClearTokenCache();
  size_t TokenCacheSize() const;

  // Replaces the platform plug-in's default claims (null: none) for every
  // request that starts afterwards; a request already under way signs the
  // record it began with. Safe while requests run; without the plug-in it
  // does nothing.
  void SetDefaultClaims(std::shared_ptr<const PlatformClaims> claims);

  InterceptorLists Interceptors;

 private:
  friend struct internal::HttpClientAccess;  // the library's own parts and its tests
  friend std::unique_ptr<HttpClient> NewHttpClient(const std::string&, std::chrono::nanoseconds,
                                                   const HeaderMap*, const PlatformConfig*,
                                                   const SecurityConfig*, const TransportConfig*);
  HttpClient();
  void registerPlatformPlugin(const PlatformConfig& config);

  // The final address of a request: `url` joined to the base URL unless it
  // starts with "http://" or "https://", checked against the allowed
  // protocols, with `params` set on its query.
  Result<std::string> buildURL(const std::string& url, const ParamMap* params) const;

  // Encodes `body` as compact JSON into config.Body and adds
  // "Content-Type: application/json" unless a content type is set. Does
  // nothing when `body` is null or cannot be encoded.
  static void setJSONBody(RequestConfig& config, const json::Value* body);

  // Do's steps on `config`. When `ownRecord`, no caller looks at the record
  // again (the copy of a convenience method, the API client's own), so the
  // header values move into the request instead of being copied.
  HttpResult send(const Context& ctx, RequestConfig& config, bool ownRecord);

  // Applies the response interceptors in order, each to the previous outcome.
  HttpResult runResponseInterceptors(HttpResult in);

  // Set by NewHttpClient and constant once it returns, so requests on any
  // number of threads read them without a lock; the transport, the token
  // manager and the default claims guard their own state.
  std::string baseURL;
  std::chrono::nanoseconds defaultTimeout{0};
  HeaderMap defaultHeaders;
  SecurityConfig security;
  std::unique_ptr<Transport> httpClient;  // libcurl handles and their connections
  std::shared_ptr<JWTTokenManager> tokenManager;
  std::shared_ptr<internal::DefaultClaims> defaultClaims;  // the plug-in's; null without it
};

// Builds a client. A timeout of zero or less means 5 seconds. With an enabled
// `platform`, the platform authentication plug-in becomes the first request
// interceptor. `transport` sets proxies, trusted roots and kept connections
// in code; what it leaves unset (and everything, when it is null) comes from
// the environment, read here once. Never fails.
std::unique_ptr<HttpClient> NewHttpClient(const std::string& baseURL,
                                          std::chrono::nanoseconds timeout,
                                          const HeaderMap* headers = nullptr,
                                          const PlatformConfig* platform = nullptr,
                                          const SecurityConfig* security = nullptr,
                                          const TransportConfig* transport = nullptr);

}  // namespace httpclient
