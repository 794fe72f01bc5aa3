// Small helpers shared by the client tests.
#pragma once

#include <httplib.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "httpclient/buffering.h"
#include "httpclient/client.h"
#include "httpclient/http_error.h"
#include "support/raw_server.h"

namespace httpclient_test {

inline httpclient::Context Bg() { return httpclient::Context::Background(); }

// Reads the whole body of `r` (inside a response chain, where it is live).
inline std::string ReadBody(httpclient::Response& r, httpclient::Error* err = nullptr) {
  std::string out;
  httpclient::Error e = httpclient::ReadAll(*r.body, &out);
  if (err != nullptr) *err = e;
  return out;
}

// The same through ReadEach, piece by piece.
inline std::string ReadBodyEach(httpclient::Response& r, httpclient::Error* err = nullptr) {
  std::string out;
  httpclient::Error e = httpclient::ReadEach(*r.body, [&out](std::string_view piece) {
    out.append(piece);
    return true;
  });
  if (err != nullptr) *err = e;
  return out;
}

// The library's buffering interceptor, which the API client uses too: the
// body survives Do and the connection goes back to the pool.
inline httpclient::ResponseInterceptor Buffering() { return httpclient::NewBufferingInterceptor(); }

// Sends `n` GETs of `url` through `client` at once, one thread each, and
// returns their statuses (-1 for no response) in thread order.
inline std::vector<int> GetInParallel(httpclient::HttpClient& client, int n,
                                      const std::string& url) {
  std::vector<int> codes(static_cast<size_t>(n));
  std::vector<std::thread> threads;
  threads.reserve(codes.size());
  for (size_t i = 0; i < codes.size(); ++i) {
    threads.emplace_back([&, i] {
      httpclient::HttpResult r = client.Get(Bg(), url);
      codes[i] = r.response ? r.response->StatusCode : -1;
    });
  }
  for (std::thread& t : threads) t.join();
  return codes;
}

// What a scripted raw server saw: every request as raw text.
struct Captured {
  std::mutex mu;
  std::vector<std::string> requests;
  std::string Last() {
    std::lock_guard lock(mu);
    return requests.empty() ? "" : requests.back();
  }
  size_t Count() {
    std::lock_guard lock(mu);
    return requests.size();
  }
};

// A raw server that records each request and answers 200 with "ok".
inline testsupport::RawServer::Handler Recording(std::shared_ptr<Captured> cap) {
  return [cap](testsupport::RawConnection& c) {
    for (;;) {
      std::string req = c.ReadRequest();
      if (req.empty()) return;
      {
        std::lock_guard lock(cap->mu);
        cap->requests.push_back(req);
      }
      c.Write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    }
  };
}

// Header lines of a raw request, without the request line.
inline std::vector<std::string> HeaderLines(const std::string& raw) {
  std::vector<std::string> lines;
  size_t pos = raw.find("\r\n");
  while (pos != std::string::npos) {
    size_t next = raw.find("\r\n", pos + 2);
    if (next == std::string::npos || next == pos + 2) break;
    lines.push_back(raw.substr(pos + 2, next - pos - 2));
    pos = next;
  }
  return lines;
}

}  // namespace httpclient_test
