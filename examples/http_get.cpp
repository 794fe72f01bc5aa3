// Builds an HttpClient, adds one interceptor of each kind, sends a GET and
// reads the answer.   usage: http_get BASE_URL PATH
#include <httpclient/client.h>
#include <httpclient/http_error.h>

#include <chrono>
#include <iostream>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: http_get BASE_URL PATH\n";
    return 2;
  }
  using namespace std::chrono_literals;
  httpclient::HeaderMap defaults{{"User-Agent", "example/1.0"}};
  auto client = httpclient::NewHttpClient(argv[1], 10s, &defaults);

  // Runs before every request: may change it, or stop it with an error.
  client->Interceptors.Request.Use([](httpclient::RequestConfig& req) {
    if (!req.Headers) req.Headers.emplace();
    (*req.Headers)["X-Example"] = "1";
    return httpclient::Error();
  });
  // Runs after every exchange. The body is still streaming from the network
  // here; read it inside the chain if it is needed after Do returns.
  client->Interceptors.Response.Use([](httpclient::HttpResult r) {
    if (r.response) std::cerr << "status " << r.response->Status << "\n";
    return r;
  });

  httpclient::ParamMap params{{"q", "a b"}};
  httpclient::RequestConfig config;
  config.Params = params;
  auto [resp, err] = client->Get(httpclient::Context::Background(), argv[2], &config);
  if (const auto* http = err.As<httpclient::HttpError>(); http && http->StatusCode == 0) {
    std::cerr << "transport failure: " << err.Text() << "\n";
    return 1;
  }
  // A status of 400 or above comes with the response *and* an HttpError.
  std::string body;
  if (resp) {
    httpclient::ReadAll(*resp->body, &body);
    resp->body->Close();
  }
  std::cout << body;
  return err ? 1 : 0;
}
