// Streams a response body into a file as it arrives, each piece written from
// the buffer it came in, holding no more of it in memory than arrives at
// once, so there is no limit on its size. The network body is live
// only inside the response chain, so it is read there, by an interceptor of
// the client that does the downloading.
//   usage: download URL FILE
#include <httpclient/client.h>
#include <httpclient/http_error.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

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
    const httpclient::Error err =
        httpclient::ReadEach(*r.response->body, [&](std::string_view piece) {
          file.write(piece.data(), static_cast<std::streamsize>(piece.size()));
          written += static_cast<int64_t>(piece.size());
          return static_cast<bool>(file);  // a failed write stops the reading
        });
    if (!file) {
      r.err = httpclient::Error::New("write " + std::string(argv[2]) + ": failed");
    } else if (err) {
      // The body broke off, could not be decoded, or ran into the time limit;
      // KindOf(r.err) still tells which.
      r.err = httpclient::Error::Wrap("download", err);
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
