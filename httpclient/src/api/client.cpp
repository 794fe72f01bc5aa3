#include "httpclient/api/client.h"

#include "api/interceptors.h"
#include "client/http_client_access.h"
#include "core/ascii.h"
#include "core/safe_text.h"
#include "httpclient/buffering.h"
#include "httpclient/env.h"
#include "httpclient/json/reader.h"
#include "message/headers.h"

namespace httpclient::api {
namespace {

constexpr std::chrono::seconds kDefaultTimeout{30};

}  // namespace

Error APIResponse::Decode(std::string_view body, APIResponse* out) {
  // A numeric status_code makes this fail, since the field takes a JSON string, yet error_msg and
  // data are still filled in.
  return json::Decode(body, {{"status_code", &out->StatusCode},
                             {"error_msg", &out->ErrorMsg},
                             {"data", &out->Data, json::Field::Kind::kRaw}});
}

std::unique_ptr<APIClient> NewAPIClient(APIClientOptions opts) {
  HeaderMap headers{{"X-Trevix-BizSource", "quilox"}};
  // A header of the options replaces a built-in one of the same name in any
  // letter case, and Env replaces an "x-qz-env" among them.
  if (opts.Headers) {
    for (const auto& [k, v] : *opts.Headers) SetHeader(headers, k, v);
  }
  if (!opts.Env.empty()) SetHeader(headers, "x-qz-env", opts.Env);

  std::unique_ptr<APIClient> c(new APIClient());
  c->defaultClaims = std::make_shared<PlatformClaims>();
  c->defaultClaims->AppID = opts.AppID;
  c->defaultClaims->TenantID = opts.TenantID;

  PlatformConfig platform;
  platform.Enabled = true;
  platform.BaseURL = opts.BaseURL;
  platform.AccessKey = opts.AccessKey;
  platform.SecretKey = opts.SecretKey;
  platform.DefaultClaims = c->defaultClaims;
  platform.MaxCachedTokens = opts.MaxCachedTokens;

  const auto timeout = opts.Timeout.count() > 0 ? opts.Timeout : kDefaultTimeout;
  // No scheme list and no size limit: only the redirect rule, when asked for.
  SecurityConfig security;
  security.RefuseHTTPSDowngrade = opts.RefuseHTTPSDowngrade;
  c->http = NewHttpClient(opts.BaseURL, timeout, &headers, &platform, &security, &opts.Transport);

  // Taken once: a later change of DEBUG does not affect this client.
  const bool debug = opts.Debug || !Getenv("DEBUG").empty();
  LogSink log = opts.Log ? std::move(opts.Log) : LogSink(internal::WriteStderr);
  if (debug) {
    c->http->Interceptors.Request.Use(internal::NewDebugDumpInterceptor(
        c->http->GetBaseURL(), httpclient::internal::HttpClientAccess::allowedProtocols(*c->http),
        log));
  }
  const int64_t max_body = opts.MaxBodySize > 0 ? opts.MaxBodySize : kDefaultMaxBodySize;
  c->http->Interceptors.Response.Use(
      internal::NewResponseBufferingInterceptor(debug, max_body, std::move(log)));

  c->defaultQueryParams = {{"dbBranch", "main"}};
  if (opts.QueryParams) {
    for (const auto& [k, v] : *opts.QueryParams) c->defaultQueryParams[k] = v;
  }
  return c;
}

std::string MaskToken(std::string_view text, const Response& resp) {
  const std::string* authorization = resp.Request.Header.Find("Authorization");
  return authorization != nullptr ? MaskAll(text, CredentialsOf(*authorization))
                                  : std::string(text);
}

HttpResult APIClient::DoRawRequest(RawRequest req) const {
  return DoRawRequest(Context::Background(), std::move(req));
}

HttpResult APIClient::DoRawRequest(const Context& ctx, RawRequest req) const {
  const std::string method = req.Method.empty() ? "POST" : AsciiUpper(req.Method);
  const bool sends_body = method == "PUT" || method == "POST" || method == "PATCH";
  if (!sends_body && method != "GET" && method != "DELETE") {
    return {nullptr, Error::New("unsupported HTTP method: " + method)};
  }
  ParamMap params = defaultQueryParams;
  if (req.Params) {
    for (const auto& [k, v] : *req.Params) params[k] = v;
  }
  // The record is this call's own, so it goes to Do as it is, and nobody
  // reads it after: what the client's Get, Put, Post, Patch and Delete do
  // with a copy of theirs.
  RequestConfig config;
  config.URL = std::move(req.Path);
  config.Method = method;
  config.Headers = std::move(req.Headers);
  config.Params = std::move(params);
  config.Timeout = req.Timeout;
  config.PlatformAuth = std::move(req.PlatformAuth);
  if (sends_body && req.Body)
    httpclient::internal::HttpClientAccess::setJSONBody(config, &*req.Body);
  return httpclient::internal::HttpClientAccess::doOwnRecord(*http, ctx, config);
}

}  // namespace httpclient::api
