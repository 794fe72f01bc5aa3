/*
 * Runs the tool against servers inside the test process and keeps what it sent them. A test sets
 * an answer, runs the tool with an environment that points it at the server's base URL, then reads
 * back the recorded requests. Each server guards the state its handler shares with the test by one
 * mutex, and readers get a copy of the list.
 */
#include "e2e/fixture.h"

#include <unistd.h>

namespace e2e {

ScriptedServer::ScriptedServer() { Route(); }

ScriptedServer::ScriptedServer(const std::string& cert_file, const std::string& key_file)
    : http_(cert_file, key_file) {
  Route();
}

ScriptedServer::ScriptedServer(const std::function<bool(SSL_CTX&)>& setup) : http_(setup) {
  Route();
}

// Called from each constructor body, when the members that the handler reaches through `this`
// already exist. Both routes are registered before Start, so the first request already finds one.
void ScriptedServer::Route() {
  const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    requests_.push_back({req.method, req.target, req.body, req.headers});
    res.status = status_;
    for (const auto& [k, v] : headers_) res.set_header(k, v);
    // An empty body adds no JSON content type either, so a bare 204 or 404 goes out without one.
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

std::string ScriptedServer::BaseURL() const { return http_.URL() + "/zanth_innerapi"; }

std::vector<Recorded> ScriptedServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

CannedServer::CannedServer(std::string reply, bool hold)
    : server_([this, reply = std::move(reply), hold](testsupport::RawConnection& conn) {
        std::string request = conn.ReadRequest();
        {
          std::lock_guard lock(mu_);
          requests_.push_back(std::move(request));
        }
        if (!reply.empty()) conn.Write(reply);
        if (hold) {
          conn.HoldUntilStopped();
        } else {
          conn.Close();
        }
      }) {}

std::vector<std::string> CannedServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::map<std::string, std::string> ToolEnv(const std::string& base_url,
                                           const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> env{{"ZANTH_AUTHN_ACCESS_KEY", kAccessKey},
                                         {"ZANTH_AUTHN_ACCESS_SECRET", kSecret},
                                         {"ZANTH_AUTHN_INNERAPI_DOMAIN", base_url}};
  // Assignment rather than insertion, so an entry in `extra` replaces a default of the same name.
  for (const auto& [k, v] : extra) env[k] = v;
  return env;
}

testsupport::ProcessOptions ToolProcessOptions(const std::string& base_url) {
  testsupport::ProcessOptions o;
  o.env = testsupport::BaseEnv();
  for (const auto& [k, v] : ToolEnv(base_url)) o.env[k] = v;
  return o;
}

testsupport::ProcessResult RunGetCredentials(const std::string& base_url,
                                             const std::vector<std::string>& flags,
                                             const std::map<std::string, std::string>& env) {
  std::vector<std::string> args = flags;
  args.push_back("mem0-setup");
  args.push_back("get-credentials");
  return testsupport::RunCli(args, ToolEnv(base_url, env));
}

size_t FillPipe(int fd) {
  const std::string page(4096, 'f');
  size_t filled = 0;
  // Whole pages go in first, then single bytes take the room too small for a page. The inner loop
  // ends only when a write fails, so on a blocking descriptor it would wait for a reader instead.
  for (size_t chunk : {page.size(), size_t{1}}) {
    for (;;) {
      const ssize_t n = write(fd, page.data(), chunk);
      if (n <= 0) break;
      filled += static_cast<size_t>(n);
    }
  }
  return filled;
}

}  // namespace e2e
