// APIClient: the ready-made client for the platform's inner API.
//
//   httpclient::api::APIClientOptions opts;
//   opts.BaseURL = "https://gw.example/zanth_innerapi";
//   opts.AccessKey = key; opts.SecretKey = secret; opts.AppID = "app"; opts.TenantID = 7;
//   auto client = httpclient::api::NewAPIClient(opts);
//   auto [resp, err] = client->DoRawRequest({.Method = "POST", .Path = "/v1/..."});
//
// Every request carries the platform's default headers, the "dbBranch" query
// parameter, a signed bearer token and the access key. Every response body
// is read into memory (up to MaxBodySize bytes) before DoRawRequest returns,
// and its "X-Qz-Logid" is logged as "[logid] METHOD PATH -> ID" (on stderr
// unless the options give a Log sink). In debug mode (the Debug option, or a
// non-empty DEBUG variable) each request is also printed as a curl command
// line with the credentials masked. What a server sent is shown with control
// bytes escaped and the token masked.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "httpclient/client.h"
#include "httpclient/context.h"
#include "httpclient/error.h"
#include "httpclient/json/writer.h"
#include "httpclient/platform.h"

namespace httpclient::api {

// Receives each diagnostic text whole: a "[logid] ...\n" line, and in debug
// mode "[request-id] ...\n", "[debug response N] ...\n" and the
// "[debug curl]\n...\n\n" block. Called from the threads that send the
// requests, possibly several at once.
using LogSink = std::function<void(std::string_view text)>;

struct APIClientOptions {
  std::string BaseURL;
  std::chrono::nanoseconds Timeout{0};  // per request; zero or less means 30 seconds
  std::optional<HeaderMap> Headers;     // extra default headers
  std::optional<ParamMap> QueryParams;  // extra default query parameters
  std::string AccessKey;                // empty: $ZANTH_AUTHN_ACCESS_KEY
  std::string SecretKey;                // empty: $ZANTH_AUTHN_ACCESS_SECRET
  std::string AppID;                    // app_id of the signed claims
  std::optional<int64_t> TenantID;      // tenant_id of the signed claims
  std::string Env;                      // sent as "x-qz-env" when non-empty
  bool Debug = false;
  // The most decoded bytes of a response body that are buffered; zero or less
  // means 8 MiB. A longer body fails the buffering like one that breaks off.
  int64_t MaxBodySize = 0;
  // A redirect from https to http fails the request (SecurityConfig's
  // RefuseHTTPSDowngrade); otherwise it is followed without the credentials.
  bool RefuseHTTPSDowngrade = false;
  // The most identities whose tokens are kept (0: no limit); see
  // PlatformConfig::MaxCachedTokens.
  size_t MaxCachedTokens = 0;
  // Proxies, trusted roots and kept connections; unset ones come from the
  // environment.
  TransportConfig Transport;
  // Where the diagnostic lines go; empty: standard error.
  LogSink Log;
};

struct RawRequest {
  std::string Method;  // any letter case; empty means POST
  std::string Path;    // below the base URL, or a full URL
  std::optional<ParamMap> Params;
  std::optional<json::Value> Body;  // sent as JSON by POST, PUT and PATCH only
  std::optional<HeaderMap> Headers;
  std::chrono::nanoseconds Timeout{0};  // zero or less: the client's default
  // Claims of this request that override the client's AppID and TenantID (as
  // RequestConfig::PlatformAuth does); null: the client's.
  std::shared_ptr<const PlatformClaims> PlatformAuth;
};

// The platform's response envelope. Data holds the "data" member's value
// exactly as the body wrote it, for a second decode into the caller's record
// ("null" for null, empty when absent).
struct APIResponse {
  std::string StatusCode;
  std::string ErrorMsg;
  std::string Data;

  // Decodes an envelope with the library's JSON reading rules.
  static Error Decode(std::string_view body, APIResponse* out);
};

class APIClient {
 public:
  // Sends one request and returns the response with its body in memory. A
  // status of 400 or above comes with an HttpError; a method other than GET,
  // POST, PUT, PATCH and DELETE gives "unsupported HTTP method: <METHOD>".
  // `ctx` adds the caller's cancellation and deadline to the time limit;
  // without it only the time limit ends the request.
  HttpResult DoRawRequest(const Context& ctx, RawRequest req) const;
  HttpResult DoRawRequest(RawRequest req) const;

  // The configured client, for its lower-level operations and interceptor
  // lists. It belongs to this APIClient and lives exactly as long; through a
  // const APIClient only its const operations are reachable.
  HttpClient& HTTP() { return *http; }
  const HttpClient& HTTP() const { return *http; }

 private:
  friend std::unique_ptr<APIClient> NewAPIClient(APIClientOptions opts);
  APIClient() = default;

  // Set by NewAPIClient and never changed after, so requests on any number
  // of threads read them without a lock.
  std::unique_ptr<HttpClient> http;
  // Shared with the platform plug-in, which reads them at every request.
  std::shared_ptr<PlatformClaims> defaultClaims;
  ParamMap defaultQueryParams;
};

std::unique_ptr<APIClient> NewAPIClient(APIClientOptions opts);

// `text` with every exact occurrence of the bearer token that `resp`'s request
// carried replaced by the mask the debug dump shows. For printing what a
// server sent: an error page may echo the request it received.
std::string MaskToken(std::string_view text, const Response& resp);

}  // namespace httpclient::api
