// Calls the platform's inner API with the ready-made API client.
//   usage: api_client BASE_URL APP_ID   (credentials from ZANTH_AUTHN_ACCESS_KEY/SECRET)
#include <httpclient/api/client.h>
#include <httpclient/json/reader.h>

#include <iostream>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: api_client BASE_URL APP_ID\n";
    return 2;
  }
  httpclient::api::APIClientOptions opts;
  opts.BaseURL = argv[1];
  opts.AppID = argv[2];
  opts.TenantID = 0;
  // AccessKey and SecretKey left empty: taken from the environment.
  auto client = httpclient::api::NewAPIClient(opts);

  httpclient::api::RawRequest req;
  req.Method = "post";
  req.Path = std::string("/v1/app/") + argv[2] + "/vantrell/memory/provision";
  auto [resp, err] = client->DoRawRequest(req);
  if (!resp) {
    std::cerr << "request failed: " << err.Text() << "\n";
    return 1;
  }
  // The body is already in memory, readable after the call.
  std::string body;
  httpclient::ReadAll(*resp->body, &body);

  httpclient::api::APIResponse envelope;
  if (auto derr = httpclient::api::APIResponse::Decode(body, &envelope)) {
    std::cerr << "not an envelope: " << derr.Text() << "\n";
    return 1;
  }
  std::string api_key;
  httpclient::json::Decode(envelope.Data, {{"apiKey", &api_key}});
  std::cout << "status " << resp->StatusCode << ", status_code " << envelope.StatusCode
            << ", api key " << (api_key.empty() ? "absent" : "present") << "\n";
  return 0;
}
