// Runs a program the way a user's shell would, but with an environment that
// the test writes itself: nothing of this machine's environment (which sets
// SSL_CERT_FILE, CURL_CA_BUNDLE, proxies...) leaks into a test.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct ProcessResult {
  int exit_code = -1;  // the exit status, or 128 + signal when killed
  std::string out;     // everything written to stdout
  std::string err;     // everything written to stderr
};

struct ProcessOptions {
  std::map<std::string, std::string> env;  // the whole environment of the child
  std::string stdin_data;
  std::chrono::seconds timeout{60};  // the child is killed after this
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
