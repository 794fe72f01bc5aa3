// Streams a response body into a file as it arrives, never holding more than
// one read's worth of it in memory, so there is no limit on its size. The
// network body is live only inside the response chain, so it is read there,
// by an interceptor of the client that does the downloading.
//   usage: download URL FILE
#include <httpclient/client.h>
#include <httpclient/http_error.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: download URL FILE\n";
    return 2;
  }
  using namespace std::chrono_literals;
  // The time limit covers the whole body, not only the answer's headers.
  auto client = httpclient::NewHttpClient("", 10min);

  std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
  int64_t written = 0;
  client->Interceptors.Response.Use([&](httpclient::HttpResult r) {
    // No response, or an error status (whose body is an error page): nothing to save.
    if (!r.response || r.err) return r;
    char buf[65536];
    for (;;) {
      httpclient::Error err;
      const size_t n = r.response->body->Read(buf, sizeof buf, &err);
      file.write(buf, static_cast<std::streamsize>(n));
      written += static_cast<int64_t>(n);
      if (!file) {
        r.err = httpclient::Error::New("write " + std::string(argv[2]) + ": failed");
        break;
      }
      // The body broke off, could not be decoded, or ran into the time limit;
      // KindOf(r.err) still tells which.
      if (err) {
        r.err = httpclient::Error::Wrap("download", err);
        break;
      }
      if (n == 0) break;  // the end of the body
    }
    (void)r.response->body->Close();  // r.err already says how the reading ended
    return r;
  });

  auto [resp, err] = client->Get(httpclient::Context::Background(), argv[1]);
  file.close();
  if (err) {
    std::cerr << "download failed: " << err.Text() << "\n";
    return 1;
  }
  std::cout << written << " bytes\n";
  return 0;
}
