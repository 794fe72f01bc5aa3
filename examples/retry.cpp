// Sends a PUT with a body and tries again while the failure is one that may
// go away: a time-out, a connection that failed or broke off, a status of 500
// and above, or 429. Everything else (a request the client refused, TLS, a
// name that does not resolve, a redirect loop, an answer that is not HTTP, a
// body over the limit, the other 4xx) is given up at once.
//   usage: retry URL BODY
#include <httpclient/buffering.h>
#include <httpclient/client.h>
#include <httpclient/http_error.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

namespace {

bool WorthRetrying(const httpclient::HttpResult& r) {
  switch (httpclient::KindOf(r.err)) {
    case httpclient::FailureKind::kTimeout:
    case httpclient::FailureKind::kConnection:
      return true;
    case httpclient::FailureKind::kErrorStatus:  // a response came back: its status decides
      return r.response && (r.response->StatusCode >= 500 || r.response->StatusCode == 429);
    default:
      return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: retry URL BODY\n";
    return 2;
  }
  using namespace std::chrono_literals;
  auto client = httpclient::NewHttpClient("", 5s);
  // A body that breaks off is then a failure of the exchange (kConnection),
  // retried like a connection that failed before the answer.
  client->Interceptors.Response.Use(httpclient::NewBufferingInterceptor());

  constexpr int kAttempts = 4;
  auto pause = 50ms;
  for (int attempt = 1;; ++attempt) {
    httpclient::RequestConfig req;
    req.Method = "PUT";
    req.URL = argv[1];
    // Sending reads the body stream to its end: every attempt needs a fresh one.
    req.Body = std::make_shared<httpclient::BytesReader>(argv[2]);
    httpclient::HttpResult r = client->Do(httpclient::Context::Background(), &req);
    std::cerr << "attempt " << attempt << ": " << (r.err ? r.err.Text() : r.response->Status)
              << "\n";
    if (!r.err) {
      std::string body;
      if (auto err = httpclient::ReadAll(*r.response->body, &body)) {
        std::cerr << "read body: " << err.Text() << "\n";
        return 1;
      }
      std::cout << body;
      return 0;
    }
    if (!WorthRetrying(r) || attempt == kAttempts) {
      std::cerr << "giving up\n";
      return 1;
    }
    std::this_thread::sleep_for(pause);
    pause *= 2;
  }
}
