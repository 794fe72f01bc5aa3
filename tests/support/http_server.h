// A cpp-httplib server on 127.0.0.1 with a port the system chose, serving
// from a background thread: plain HTTP, or HTTPS with a certificate made by
// test_certs.h. Register routes on server() first, then call Start().
//
//   testsupport::TestHttpServer s;
//   s.server().Get("/hi", [](const httplib::Request&, httplib::Response& r) {
//     r.set_content("hello", "text/plain");
//   });
//   s.Start();
//   client->Get(ctx, s.URL() + "/hi");
//
// Kept-alive connections stay open for many requests (Debian's cpp-httplib
// closes them after 5 unless told otherwise), and the server counts the
// connections it has seen, so tests can prove connection reuse.
#pragma once

#include <httplib.h>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace testsupport {

class TestHttpServer {
 public:
  // Plain HTTP.
  TestHttpServer();
  // HTTPS with the PEM certificate chain and key in these files.
  TestHttpServer(const std::string& cert_file, const std::string& key_file);
  // HTTPS with TLS settings of the test's own (protocol versions, security
  // level, certificate and key), made by `setup` on a fresh context.
  explicit TestHttpServer(const std::function<bool(SSL_CTX&)>& setup);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  // Routes go here before Start(). The pre-routing handler is taken by the
  // connection count.
  httplib::Server& server() { return *server_; }

  // Binds 127.0.0.1 on a free port and serves until the object is destroyed.
  void Start();
  void Stop();

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" (or https).
  std::string URL() const;
  // The same server under the name "localhost": another host to a client.
  std::string LocalhostURL() const;

  // Distinct client connections that sent at least one request.
  int ConnectionsSeen() const;

 private:
  void Init();

  bool tls_ = false;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::set<std::pair<std::string, int>> peers_;
};

}  // namespace testsupport
