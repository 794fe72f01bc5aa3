// Runs the real zorvanta-cli binary against the real dev server
// (innerapi-devserver) on 127.0.0.1, with a store of the test's own. Every run
// and every server a test makes is remembered, and the tear-down checks that
// no output of the tool holds an app's secret or a token, and that no server
// log holds a secret, a token or an API key the server issued.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/devserver.h"
#include "support/process.h"

namespace e2e_devserver {

// The demo app of the README and its provisioning path on the dev server.
inline constexpr char kDemoKey[] = "1001_demo_app_dev";
inline constexpr char kDemoPath[] = "/zanth_innerapi/v1/app/demo_app/vantrell/memory/provision";
// The Mem0 host the dev server records unless told otherwise.
inline constexpr char kDefaultHost[] = "https://mem0.devserver.invalid";

// The API key of the result document in `out`; records a test failure and
// returns "" unless `out` is exactly that document for `host` with a dev
// server key ("m0-" and hex digits).
std::string ResultKey(const std::string& out, const std::string& host = kDefaultHost);

// The tool's stderr after its "[logid] POST <path> -> <id>" line; records a
// test failure and returns `err` whole when it does not start with that line.
// The id is random, so only its form is checked; `logid`, when given, gets it.
std::string AfterLogidLine(const std::string& err, const std::string& path,
                           std::string* logid = nullptr);

class DevServerE2E : public ::testing::Test {
 protected:
  void TearDown() override;

  const std::string& dir() const { return dir_.path(); }
  std::string store() const { return dir_.path() + "/store.db"; }

  // Registers `access_key` in store() and remembers its secret.
  testsupport::DevServerApp AddApp(const std::string& access_key);
  // Remembers a secret that no output may show (e.g. a wrong one a test uses).
  void NoteSecret(const std::string& secret);

  // Starts a dev server on store() with `args`; the test fails when it does not
  // start. The fixture owns it; Stop() it to restart on the same store.
  testsupport::DevServer& StartServer(const std::vector<std::string>& args = {});

  // Runs `zorvanta-cli [flags...] mem0-setup get-credentials` with PATH, the
  // app's credentials, ZANTH_AUTHN_INNERAPI_DOMAIN=`base_url` and `extra_env`,
  // and nothing of this machine's environment. Safe to call from many threads.
  testsupport::ProcessResult Run(const testsupport::DevServerApp& app, const std::string& base_url,
                                 const std::vector<std::string>& flags = {},
                                 const std::map<std::string, std::string>& extra_env = {});

 private:
  testsupport::ScopedTempDir dir_;
  std::vector<std::unique_ptr<testsupport::DevServer>> servers_;
  std::mutex mu_;  // guards runs_ and secrets_
  std::vector<testsupport::ProcessResult> runs_;
  std::vector<std::string> secrets_;
};

}  // namespace e2e_devserver
