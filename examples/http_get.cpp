// Builds an HttpClient, adds one interceptor of each kind and the buffering
// interceptor, sends a GET and prints the body.   usage: http_get BASE_URL PATH
#include <httpclient/buffering.h>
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
    (*req.Headers)["X-Example"] = std::string("1");
    return httpclient::Error();
  });
  // Runs after every exchange, in the order added. The body streams from the
  // network only until Get returns; the buffering interceptor reads it into
  // memory here, so it can be read afterwards.
  client->Interceptors.Response.Use([](httpclient::HttpResult r) {
    if (r.response) std::cerr << "status " << r.response->Status << "\n";
    return r;
  });
  client->Interceptors.Response.Use(httpclient::NewBufferingInterceptor());

  httpclient::ParamMap params{{"q", "a b"}};
  httpclient::RequestConfig config;
  config.Params = params;
  auto [resp, err] = client->Get(httpclient::Context::Background(), argv[2], &config);
  if (!resp) {
    // No response: the network, the deadline, or a body that could not be
    // buffered whole.
    std::cerr << "request failed: " << err.Text() << "\n";
    return 1;
  }
  std::string body;
  if (auto rerr = httpclient::ReadAll(*resp->body, &body)) {
    std::cerr << "read body: " << rerr.Text() << "\n";
    return 1;
  }
  std::cout << body;
  // A status of 400 or above comes with the response *and* an HttpError.
  if (err) {
    std::cerr << err.Text() << "\n";
    return 1;
  }
  return 0;
}
