// A small keep-alive HTTP/1.1 server on 127.0.0.1 for the benchmarks: a few
// epoll loops that answer each request with a fixed answer chosen by its
// path, so the server costs far less per request than either client and
// does not hold a thread per connection. It reads a request's head and skips
// its body by Content-Length; nothing else of HTTP is needed here.
//
//   BenchServer s({{"/v1/item", "{...}"}}, 4);
//   ... requests to s.URL() + "/v1/item" ...
//   s.Connections();  // connections accepted so far
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace bench {

class BenchServer {
 public:
  // `bodies` maps a path (without query) to the body of its 200 answer; any
  // other path is answered 404. Serves from `loops` threads until destroyed.
  BenchServer(const std::map<std::string, std::string>& bodies, int loops);
  ~BenchServer();
  BenchServer(const BenchServer&) = delete;
  BenchServer& operator=(const BenchServer&) = delete;

  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int Connections() const { return accepted_.load(); }

 private:
  struct Loop;
  void Accept();

  std::map<std::string, std::string> answers_;  // path -> whole answer
  std::string not_found_;
  int listen_fd_ = -1;
  int stop_fd_ = -1;  // eventfd that ends every loop
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::vector<std::unique_ptr<Loop>> loops_;
  std::thread acceptor_;
};

}  // namespace bench
