// An HTTP proxy for https:// addresses, on 127.0.0.1: it answers
// "CONNECT host:port" by opening a tunnel to a local port that the test
// names for that host and port, and records what it was asked and what it
// carried, so a test can show that a request went through it and that the
// proxy saw nothing but TLS.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/raw_server.h"

namespace testsupport {

class ConnectProxy {
 public:
  // `routes` maps "host:port" as the client asks for it to a port on 127.0.0.1.
  explicit ConnectProxy(std::map<std::string, int> routes);

  // "http://127.0.0.1:<port>", for HTTPS_PROXY.
  std::string URL() const { return server_.URL(); }
  int port() const { return server_.port(); }
  // Every request head the proxy received, in order.
  std::vector<std::string> Heads() const;
  // Every byte that the clients sent through the tunnels.
  std::string Tunneled() const;

 private:
  void Serve(RawConnection& c);

  const std::map<std::string, int> routes_;
  mutable std::mutex mu_;
  std::vector<std::string> heads_;
  std::string tunneled_;
  RawServer server_;  // last: stopped before the members it uses
};

}  // namespace testsupport
