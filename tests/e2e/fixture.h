// Local servers for running the real zorvanta-cli binary end to end: a
// scripted HTTP server whose answer each test sets, and a raw server that
// writes fixed bytes (or nothing) for faults an HTTP library will not make.
#pragma once

#include <httplib.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/http_server.h"
#include "support/process.h"
#include "support/raw_server.h"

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
  // HTTPS with TLS settings that `setup` makes (see TestHttpServer).
  explicit ScriptedServer(const std::function<bool(SSL_CTX&)>& setup);

  // The answer to every following request.
  void Answer(int status, std::string body, httplib::Headers headers = {});

  int port() const { return http_.port(); }
  // The inner-API base URL on this server.
  std::string BaseURL() const;
  std::vector<Recorded> requests() const;

 private:
  void Route();

  mutable std::mutex mu_;
  int status_ = 200;
  std::string body_;
  httplib::Headers headers_;
  std::vector<Recorded> requests_;
  testsupport::TestHttpServer http_;  // last: stopped before the members its handler uses
};

// Answers every connection on 127.0.0.1 with fixed bytes, for faults an HTTP
// library will not make: reads the request, writes `reply` (nothing when
// empty), then closes, or holds the connection open and silent when `hold`.
class CannedServer {
 public:
  explicit CannedServer(std::string reply, bool hold = false);
  int port() const { return server_.port(); }
  std::string BaseURL() const { return server_.URL() + "/zanth_innerapi"; }
  // The requests received so far, head and body as read.
  std::vector<std::string> requests() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> requests_;
  testsupport::RawServer server_;  // last: stopped before the members it uses
};

// The tool's environment for a run against `base_url`, plus `extra`.
std::map<std::string, std::string> ToolEnv(const std::string& base_url,
                                           const std::map<std::string, std::string>& extra = {});

// Options for running the tool against `base_url` with streams of the test's
// choosing: the whole environment (PATH and ToolEnv) set, streams left as pipes.
testsupport::ProcessOptions ToolProcessOptions(const std::string& base_url);

// Runs `zorvanta-cli [flags...] mem0-setup get-credentials`.
testsupport::ProcessResult RunGetCredentials(const std::string& base_url,
                                             const std::vector<std::string>& flags = {},
                                             const std::map<std::string, std::string>& env = {});

// Fills the non-blocking pipe end `fd` until it takes no byte more; returns
// how many bytes that took.
size_t FillPipe(int fd);

}  // namespace e2e
