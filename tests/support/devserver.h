// Runs the dev server that this build made (innerapi-devserver, the substitute
// inner API) for a test: registers apps in a store of the test's own, starts
// `serve` on 127.0.0.1 on a port the system picks, learns its URL from the
// "listening on" line, collects everything it logs, and stops it by its process
// id. The server gets an environment of the test's making (PATH only).
//
//   testsupport::ScopedTempDir dir;
//   const auto app = testsupport::AddDevServerApp(dir.path() + "/store.db", "1001_demo_prod");
//   testsupport::DevServer server(dir.path() + "/store.db", {"--quota", "1"});
//   ASSERT_TRUE(server.ok()) << server.error();
//   RunCli({"mem0-setup", "get-credentials"},
//          {{"ZANTH_AUTHN_INNERAPI_DOMAIN", server.InnerApiUrl()},
//           {"ZANTH_AUTHN_ACCESS_KEY", app.access_key},
//           {"ZANTH_AUTHN_ACCESS_SECRET", app.secret}});
//   server.Stop();  // also done by the destructor
//   EXPECT_THAT(server.Log(), Not(HasSubstr(app.secret)));
//
// For HTTPS: const auto tls = WriteTestTlsFiles(dir.path()); start the server
// with {"--tls-cert", tls.server_cert, "--tls-key", tls.server_key} and give
// the tool SSL_CERT_FILE=tls.ca_cert.
//
// Test faults (server started with "--test-faults") reach the tool through
// its base URL: InnerApiUrl("/zanth_innerapi", "status=500") points at
// "<url>/_fault/status=500/zanth_innerapi". See innerapi-devserver --help.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// The path of the dev server executable, or "" when the build has none.
std::string DevServerPath();

// A fresh private directory (mode 0700) that is removed with its contents
// when the object goes away.
class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// PEM files for a TLS server on 127.0.0.1, made at test time: a throw-away
// certificate authority and a server certificate it signed, valid for
// IP 127.0.0.1 and DNS localhost. Trusting `ca_cert` (SSL_CERT_FILE for the
// tool, --cacert for curl) makes the server trusted; nothing else does.
struct TestTlsFiles {
  std::string ca_cert;
  std::string server_cert;
  std::string server_key;
};

// Writes ca.pem, server.pem and server-key.pem into `dir`. On failure records
// a test failure and returns empty paths.
TestTlsFiles WriteTestTlsFiles(const std::string& dir);

// Credentials printed by `innerapi-devserver add-app`.
struct DevServerApp {
  std::string access_key;
  std::string secret;
};

// Registers `access_key` in `store` (creating the store when missing). On
// failure records a test failure and returns empty values.
DevServerApp AddDevServerApp(const std::string& store, const std::string& access_key);

// The projects in `store`, one JSON object per element, as printed by
// `innerapi-devserver list-projects` (tenant_id, app_id, canary_env,
// projectID, host; API keys are not listed).
std::vector<std::string> ListDevServerProjects(const std::string& store);

class DevServer {
 public:
  // Starts `innerapi-devserver serve --store <store> --port 0 <args...>` and
  // waits (at most 15 s) for its "listening on" line.
  explicit DevServer(const std::string& store, const std::vector<std::string>& args = {});
  // Stops the server if it still runs.
  ~DevServer();
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  // Whether the server started; if not, error() says why.
  bool ok() const { return port_ > 0; }
  const std::string& error() const { return error_; }

  // "http://127.0.0.1:PORT" ("https://..." when started with --tls-cert).
  const std::string& url() const { return url_; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }

  // The tool's base URL for this server: url() + `prefix`, or with a fault
  // plan url() + "/_fault/" + plan + `prefix`.
  std::string InnerApiUrl(const std::string& prefix = "/zanth_innerapi",
                          const std::string& fault_plan = "") const;

  // Sends SIGTERM, waits up to 10 s (then SIGKILL) and reaps the process.
  // Returns its exit status (128 + signal when killed). Safe to call twice.
  int Stop();

  // Everything the server has written to stderr so far (all of it after Stop).
  std::string Log() const;

 private:
  void ReadOutput(int out_fd, int err_fd);

  pid_t pid_ = -1;
  int port_ = 0;
  int exit_status_ = -1;
  std::string url_;
  std::string error_;
  std::thread reader_;

  mutable std::mutex mu_;  // guards out_, err_, eof_
  std::condition_variable cv_;
  std::string out_;
  std::string err_;
  bool eof_ = false;
};

}  // namespace testsupport
