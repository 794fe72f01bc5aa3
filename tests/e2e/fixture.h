// Local servers for running the real zorvanta-cli binary end to end: a
// scripted HTTP server whose answer each test sets, and a raw server that
// writes fixed bytes (or nothing) for faults an HTTP library will not make.
#pragma once

#include <httplib.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/http_server.h"
#include "support/process.h"

namespace e2e {

// The credentials every end-to-end test runs with. The secret is long and
// distinctive so that any leak of it into the output is found.
inline constexpr char kAccessKey[] = "42_my_app_prod";
inline constexpr char kSecret[] = "s3cr3t-DO-NOT-LEAK-7f1c9e2a4b6d8f0e1a3c5e7b9d2f4a6c";
inline constexpr char kProvisionPath[] = "/zanth_innerapi/v1/app/my_app/vantrell/memory/provision";

struct Recorded {
  std::string method;
  std::string target;  // path and query as sent
  std::string body;
  httplib::Headers headers;
};

class ScriptedServer {
 public:
  // Plain HTTP, or HTTPS with the given certificate and key files.
  ScriptedServer();
  ScriptedServer(const std::string& cert_file, const std::string& key_file);

  // The answer to every following request.
  void Answer(int status, std::string body, httplib::Headers headers = {});

  int port() const { return http_.port(); }
  // The inner-API base URL on this server.
  std::string BaseURL() const;
  std::vector<Recorded> requests() const;

 private:
  void Route();

  testsupport::TestHttpServer http_;
  mutable std::mutex mu_;
  int status_ = 200;
  std::string body_;
  httplib::Headers headers_;
  std::vector<Recorded> requests_;
};

// Accepts connections on 127.0.0.1; for each, reads the request head, writes
// `reply` (nothing when empty) and closes, or holds the connection open when
// `hold` is set.
class RawServer {
 public:
  explicit RawServer(std::string reply, bool hold = false);
  ~RawServer();
  int port() const { return port_; }
  std::string BaseURL() const;
  // The request heads received so far.
  std::vector<std::string> heads() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> heads_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::string reply_;
  bool hold_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<int> held_;
};

// The tool's environment for a run against `base_url`, plus `extra`.
std::map<std::string, std::string> ToolEnv(const std::string& base_url,
                                           const std::map<std::string, std::string>& extra = {});

// Runs `zorvanta-cli [flags...] mem0-setup get-credentials`.
testsupport::ProcessResult RunGetCredentials(const std::string& base_url,
                                             const std::vector<std::string>& flags = {},
                                             const std::map<std::string, std::string>& env = {});

}  // namespace e2e
