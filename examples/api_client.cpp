// Calls the platform's inner API with the ready-made API client and checks
// every error on the way.
//   usage: api_client BASE_URL APP_ID TENANT_ID
//   (credentials from ZANTH_AUTHN_ACCESS_KEY and ZANTH_AUTHN_ACCESS_SECRET)
#include <httpclient/api/client.h>
#include <httpclient/http_error.h>
#include <httpclient/json/reader.h>

#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: api_client BASE_URL APP_ID TENANT_ID\n";
    return 2;
  }
  httpclient::api::APIClientOptions opts;
  opts.BaseURL = argv[1];
  opts.AppID = argv[2];
  opts.TenantID = std::stoll(argv[3]);
  // AccessKey and SecretKey left empty: taken from the environment.
  auto client = httpclient::api::NewAPIClient(opts);

  httpclient::api::RawRequest req;
  req.Method = "post";
  req.Path = std::string("/v1/app/") + argv[2] + "/vantrell/memory/provision";
  auto [resp, err] = client->DoRawRequest(req);
  if (err) {
    // No response at all (the network, the deadline), a status of 400 or
    // above, or a body that could not be read whole.
    const auto* http = err.As<httpclient::HttpError>();
    std::cerr << "request failed" << (http && http->StatusCode != 0 ? " with a status" : "") << ": "
              << err.Text() << "\n";
    return 1;
  }
  // The API client buffered the body: it is readable after the call.
  std::string body;
  if (auto rerr = httpclient::ReadAll(*resp->body, &body)) {
    std::cerr << "read body: " << rerr.Text() << "\n";
    return 1;
  }

  httpclient::api::APIResponse envelope;
  if (auto derr = httpclient::api::APIResponse::Decode(body, &envelope)) {
    std::cerr << "not an envelope: " << derr.Text() << "\n";
    return 1;
  }
  std::string api_key;
  if (auto derr = httpclient::json::Decode(envelope.Data, {{"apiKey", &api_key}})) {
    std::cerr << "unexpected data: " << derr.Text() << "\n";
    return 1;
  }
  std::cout << "status " << resp->StatusCode << ", status_code " << envelope.StatusCode
            << ", api key " << (api_key.empty() ? "absent" : "present") << "\n";
  return 0;
}
