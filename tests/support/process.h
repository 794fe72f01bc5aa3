// Runs a program the way a user's shell would, but with an environment that
// the test writes itself: nothing of this machine's environment (which sets
// SSL_CERT_FILE, CURL_CA_BUNDLE, proxies...) leaks into a test.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct ProcessResult {
  int exit_code = -1;    // the exit status, or 128 + signal when killed
  std::string out;       // everything written to stdout (when captured)
  std::string err;       // everything written to stderr (when captured)
  long max_rss_kib = 0;  // the child's peak resident set size (wait4's ru_maxrss)
};

// What one of the child's standard streams is. By default a pipe: stdin is
// fed stdin_data, stdout and stderr are captured.
struct StdStream {
  enum class Kind { kPipe, kClosed, kDescriptor };
  Kind kind = Kind::kPipe;
  int fd = -1;  // kDescriptor: this descriptor of the test's, duplicated into the child

  static StdStream Closed() { return {Kind::kClosed, -1}; }
  static StdStream Descriptor(int fd) { return {Kind::kDescriptor, fd}; }
};

// Resource limits set in the child before the program starts (setrlimit, by
// util-linux's prlimit, which then runs the program in its place).
struct ResourceLimits {
  std::optional<long> address_space;  // bytes (RLIMIT_AS)
  std::optional<long> file_size;      // bytes (RLIMIT_FSIZE)
  std::optional<long> open_files;     // descriptors (RLIMIT_NOFILE)
  // Processes and threads of the child's user (RLIMIT_NPROC). Root is exempt
  // from it, so a test running as root also sets `user`.
  std::optional<long> processes;
};

struct ProcessOptions {
  std::map<std::string, std::string> env;  // the whole environment of the child
  std::string stdin_data;
  std::chrono::seconds timeout{60};  // the child is killed after this
  StdStream std_in, std_out, std_err;
  ResourceLimits limits;
  // Called with the child's process id once it runs, on the calling thread.
  std::function<void(int pid)> on_started;
  // Runs the program under this uid and gid with no supplementary groups
  // (util-linux's setpriv; only root may). A uid no one else uses makes the
  // child the only process its RLIMIT_NPROC counts.
  std::optional<unsigned> user;
};

// Runs `path` with `args` (without argv[0]) and waits for it.
ProcessResult RunProcess(const std::string& path, const std::vector<std::string>& args,
                         const ProcessOptions& options = {});

// Runs the zorvanta-cli executable that this build made.
ProcessResult RunCli(const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env = {});

// A minimal environment for running the tool: PATH only.
std::map<std::string, std::string> BaseEnv();

}  // namespace testsupport
