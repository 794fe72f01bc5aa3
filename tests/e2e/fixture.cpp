#include "e2e/fixture.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace e2e {

ScriptedServer::ScriptedServer() { Route(); }

ScriptedServer::ScriptedServer(const std::string& cert_file, const std::string& key_file)
    : http_(cert_file, key_file) {
  Route();
}

void ScriptedServer::Route() {
  const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    requests_.push_back({req.method, req.target, req.body, req.headers});
    res.status = status_;
    for (const auto& [k, v] : headers_) res.set_header(k, v);
    if (!body_.empty()) res.set_content(body_, "application/json");
  };
  http_.server().Post(".*", handler);
  http_.server().Get(".*", handler);
  http_.Start();
}

void ScriptedServer::Answer(int status, std::string body, httplib::Headers headers) {
  std::lock_guard lock(mu_);
  status_ = status;
  body_ = std::move(body);
  headers_ = std::move(headers);
}

std::string ScriptedServer::BaseURL() const {
  return http_.URL() + "/zanth_innerapi";
}

std::vector<Recorded> ScriptedServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

RawServer::RawServer(std::string reply, bool hold) : reply_(std::move(reply)), hold_(hold) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listen_fd_, 16) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("cannot listen");
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Read the request head (the tool sends no body).
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd q{fd, POLLIN, 0};
        if (poll(&q, 1, 2000) <= 0) break;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      {
        std::lock_guard lock(mu_);
        heads_.push_back(head);
      }
      if (!reply_.empty()) {
        [[maybe_unused]] ssize_t w = write(fd, reply_.data(), reply_.size());
      }
      if (hold_) {
        held_.push_back(fd);
      } else {
        close(fd);
      }
    }
  });
}

RawServer::~RawServer() {
  stop_ = true;
  thread_.join();
  for (int fd : held_) close(fd);
  close(listen_fd_);
}

std::vector<std::string> RawServer::heads() const {
  std::lock_guard lock(mu_);
  return heads_;
}

std::string RawServer::BaseURL() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/zanth_innerapi";
}

std::map<std::string, std::string> ToolEnv(const std::string& base_url,
                                           const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> env{{"ZANTH_AUTHN_ACCESS_KEY", kAccessKey},
                                         {"ZANTH_AUTHN_ACCESS_SECRET", kSecret},
                                         {"ZANTH_AUTHN_INNERAPI_DOMAIN", base_url}};
  for (const auto& [k, v] : extra) env[k] = v;
  return env;
}

testsupport::ProcessResult RunGetCredentials(const std::string& base_url,
                                             const std::vector<std::string>& flags,
                                             const std::map<std::string, std::string>& env) {
  std::vector<std::string> args = flags;
  args.push_back("mem0-setup");
  args.push_back("get-credentials");
  return testsupport::RunCli(args, ToolEnv(base_url, env));
}

}  // namespace e2e
