#include "support/http_server.h"

#include <stdexcept>

namespace testsupport {

TestHttpServer::TestHttpServer() : server_(std::make_unique<httplib::Server>()) { Init(); }

TestHttpServer::TestHttpServer(const std::string& cert_file, const std::string& key_file)
    : tls_(true),
      server_(std::make_unique<httplib::SSLServer>(cert_file.c_str(), key_file.c_str())) {
  if (!server_->is_valid()) throw std::runtime_error("TLS server: bad certificate or key");
  Init();
}

TestHttpServer::TestHttpServer(const std::function<bool(SSL_CTX&)>& setup)
    : tls_(true), server_(std::make_unique<httplib::SSLServer>(setup)) {
  if (!server_->is_valid()) throw std::runtime_error("TLS server: the setup failed");
  Init();
}

void TestHttpServer::Init() {
  server_->set_keep_alive_max_count(100000);
  // httplib writes headers and body separately; without this, Nagle and the
  // peer's delayed ACK add 40 ms to every kept-alive exchange.
  server_->set_tcp_nodelay(true);
  server_->set_keep_alive_timeout(30);
  // Every kept-alive connection holds one worker, so give enough for tests
  // that keep many requests in flight at once.
  server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    std::lock_guard lock(mu_);
    peers_.emplace(req.remote_addr, req.remote_port);
    return httplib::Server::HandlerResponse::Unhandled;
  });
}

TestHttpServer::~TestHttpServer() { Stop(); }

void TestHttpServer::Start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test server: cannot bind 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only works once the loop runs, so wait for it.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void TestHttpServer::Stop() {
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string TestHttpServer::URL() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string TestHttpServer::LocalhostURL() const {
  return std::string(tls_ ? "https" : "http") + "://localhost:" + std::to_string(port_);
}

int TestHttpServer::ConnectionsSeen() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(peers_.size());
}

}  // namespace testsupport
