/*
 * Drives the dev server executable in two ways. Short commands (add-app, list-projects) go through
 * RunProcess and have their output parsed, while DevServer spawns `serve` and keeps it running.
 * For the latter, a reader thread drains both pipes into out_ and err_ under mu_ and signals cv_,
 * and the constructor waits there for the address line. Stop ends the process first and joins the
 * reader second. Setup problems in the helper functions become test failures with empty results;
 * DevServer stores its own in error_.
 */
#include "support/devserver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "httpclient/env.h"
#include "support/process.h"
#include "support/test_certs.h"

namespace testsupport {
namespace {

constexpr auto kStartTimeout = std::chrono::seconds(15);
constexpr auto kStopTimeout = std::chrono::seconds(10);

// Shared by the short commands; the timeout bounds a command that hangs.
ProcessOptions DevServerProcessOptions() {
  ProcessOptions o;
  o.env = BaseEnv();
  o.timeout = std::chrono::seconds(60);
  return o;
}

}  // namespace

TestTlsFiles WriteTestTlsFiles(const std::string& dir) {
  // The certificate writer reports problems by throwing; catching here lets the test go on to its
  // own checks with empty paths.
  try {
    const TestCertFiles files = WriteTestCertificates(dir);
    return {files.ca_file, files.cert_file, files.key_file};
  } catch (const std::runtime_error& e) {
    ADD_FAILURE() << e.what() << " (in " << dir << ")";
    return {};
  }
}

std::string DevServerPath() {
#ifdef DEVSERVER_PATH
  return DEVSERVER_PATH;
#else
  return "";
#endif
}

ScopedTempDir::ScopedTempDir() {
  std::string base = httpclient::Getenv("TMPDIR");
  if (base.empty()) base = "/tmp";
  // mkdtemp replaces the six X characters in place, so the template has to be a modifiable string.
  std::string templ = base + "/zorvanta-test-XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed in " << base;
    // path_ stays empty here, which tells the destructor that there is nothing to remove.
    return;
  }
  path_ = templ;
}

ScopedTempDir::~ScopedTempDir() {
  if (path_.empty()) return;
  // The overload taking an error_code reports a failed removal through it, so that error does not
  // throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

DevServerApp AddDevServerApp(const std::string& store, const std::string& access_key) {
  const ProcessResult r = RunProcess(DevServerPath(), {"add-app", "--store", store, access_key},
                                     DevServerProcessOptions());
  if (r.exit_code != 0) {
    ADD_FAILURE() << "add-app " << access_key << " failed (" << r.exit_code << "): " << r.err;
    return {};
  }
  DevServerApp app;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    constexpr std::string_view kKey = "export ZANTH_AUTHN_ACCESS_KEY=";
    constexpr std::string_view kSecret = "export ZANTH_AUTHN_ACCESS_SECRET=";
    // rfind at position 0 is a prefix test: "export ZANTH_AUTHN_ACCESS_KEY=1001_demo" yields
    // "1001_demo". Other lines are skipped.
    if (line.rfind(kKey, 0) == 0) app.access_key = line.substr(kKey.size());
    if (line.rfind(kSecret, 0) == 0) app.secret = line.substr(kSecret.size());
  }
  if (app.access_key.empty() || app.secret.empty()) {
    ADD_FAILURE() << "add-app printed no credentials";
    return {};
  }
  return app;
}

std::vector<std::string> ListDevServerProjects(const std::string& store) {
  const ProcessResult r =
      RunProcess(DevServerPath(), {"list-projects", "--store", store}, DevServerProcessOptions());
  if (r.exit_code != 0) {
    ADD_FAILURE() << "list-projects failed (" << r.exit_code << "): " << r.err;
    return {};
  }
  std::vector<std::string> out;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

DevServer::DevServer(const std::string& store, const std::vector<std::string>& args) {
  const std::string path = DevServerPath();
  if (path.empty()) {
    error_ = "this build has no innerapi-devserver";
    return;
  }
  int out[2], err[2];
  // Close-on-exec keeps the original pipe ends out of the child. The copies that adddup2 makes as
  // descriptors 1 and 2 do not carry the flag and survive the exec.
  if (pipe2(out, O_CLOEXEC) != 0) {
    error_ = "pipe2 failed";
    return;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    error_ = "pipe2 failed";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);

  std::vector<std::string> argv_s = {path, "serve", "--store", store, "--port", "0"};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer into argv_s, so the strings must stay unchanged and alive until
  // posix_spawn returns; envp depends on env_s in the same way.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s;
  for (const auto& [k, v] : BaseEnv()) env_s.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  const int rc = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write ends, or the reader would not see end of file when the server
  // exits.
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(out[0]);
    close(err[0]);
    pid_ = -1;
    error_ = "cannot run " + path;
    return;
  }
  // From here the reader thread owns both read ends and closes them.
  reader_ = std::thread(&DevServer::ReadOutput, this, out[0], err[0]);

  // Wait for "listening on <scheme>://<host>:<port>\n".
  std::unique_lock<std::mutex> lock(mu_);
  // If the text is absent, the inner find gives npos and the outer search from there fails too, so
  // the wait goes on. Requiring the newline avoids reading a port that has arrived only in part.
  // eof_ ends the wait early when the server exits at once.
  const bool seen = cv_.wait_for(lock, kStartTimeout, [this] {
    return eof_ || out_.find('\n', out_.find("listening on ")) != std::string::npos;
  });
  const size_t at = out_.find("listening on ");
  if (!seen || at == std::string::npos) {
    error_ = "dev server did not start: " + err_;
    // Stop joins the reader, which needs mu_ to finish; calling it with the lock held would
    // deadlock.
    lock.unlock();
    Stop();
    return;
  }
  const size_t start = at + std::string("listening on ").size();
  url_ = out_.substr(start, out_.find('\n', start) - start);
  const size_t colon = url_.rfind(':');
  port_ = colon == std::string::npos ? 0 : std::atoi(url_.c_str() + colon + 1);
  if (port_ <= 0) {
    error_ = "cannot read the port from: " + url_;
    lock.unlock();
    Stop();
  }
}

DevServer::~DevServer() { Stop(); }

// Runs on reader_ until both pipes are closed. Reading them together keeps the server from
// blocking on a full pipe that nobody empties.
void DevServer::ReadOutput(int out_fd, int err_fd) {
  int fds[2] = {out_fd, err_fd};
  while (fds[0] >= 0 || fds[1] >= 0) {
    pollfd p[2];
    nfds_t n = 0;
    // Closed pipes are left out, so an index in p need not match one in fds; the code below
    // therefore compares descriptors with out_fd.
    for (int fd : fds) {
      if (fd >= 0) p[n++] = {fd, POLLIN, 0};
    }
    if (poll(p, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (p[i].revents == 0) continue;
      char buf[65536];
      const ssize_t r = read(p[i].fd, buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      // Taken after read, so Log() and the constructor are not held up by the read itself.
      std::lock_guard<std::mutex> lock(mu_);
      if (r > 0) {
        (p[i].fd == out_fd ? out_ : err_).append(buf, static_cast<size_t>(r));
      } else {
        close(p[i].fd);
        (p[i].fd == out_fd ? fds[0] : fds[1]) = -1;
      }
      cv_.notify_all();
    }
  }
  // Descriptors are still open here only if poll failed and broke the loop.
  for (int fd : fds) {
    if (fd >= 0) close(fd);
  }
  std::lock_guard<std::mutex> lock(mu_);
  eof_ = true;
  cv_.notify_all();
}

std::string DevServer::InnerApiUrl(const std::string& prefix, const std::string& fault_plan) const {
  if (fault_plan.empty()) return url_ + prefix;
  return url_ + "/_fault/" + fault_plan + prefix;
}

// Clearing pid_ after reaping means a second call sends no signal to a number the system may have
// reused, and returns the stored status. If no process was spawned, the result is -1.
int DevServer::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
    int status = 0;
    pid_t r;
    // With WNOHANG, 0 means the child is still running, so this checks about every 5 ms until the
    // deadline.
    while ((r = waitpid(pid_, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (r == 0) {
      kill(pid_, SIGKILL);
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    // A shell-like encoding: exit code 3 stays 3, and death by SIGKILL (9) gives 137.
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
  }
  // Joined after the process has ended, so output still in the pipes is collected before Stop
  // returns. After a failed spawn there is no thread to join.
  if (reader_.joinable()) reader_.join();
  return exit_status_;
}

std::string DevServer::Log() const {
  std::lock_guard<std::mutex> lock(mu_);
  return err_;
}

}  // namespace testsupport
