/*
 * Matches the tool's stdout and stderr against their exact form and keeps the record the tear-down
 * searches. AddApp and NoteSecret fill secrets_, Run fills runs_ and StartServer fills servers_;
 * TearDown reads them after the test body. It takes no lock, so threads that call Run must be
 * joined before the test ends.
 */
#include "e2e_devserver/fixture.h"

#include <regex>
#include <set>

namespace e2e_devserver {
namespace {

// Every JWT starts with the base64url form of `{"`; nothing else the tool or
// the dev server prints (hex keys and ids, UUIDs, JSON) does.
constexpr char kTokenMark[] = "eyJ";

const std::regex kApiKey("m0-[0-9a-f]{16,}");

// The API key in a result document, or "" when `out` is none.
std::string FindKey(const std::string& out) {
  // Any host and any key length match, and a mismatch is silent, because TearDown passes in every
  // run, including ones meant to fail.
  static const std::regex doc(
      "\\{\n  \"host\": \"[^\"]*\",\n  \"api_key\": \"(m0-[0-9a-f]+)\"\n\\}\n");
  std::smatch m;
  return std::regex_match(out, m, doc) ? m[1].str() : "";
}

}  // namespace

std::string ResultKey(const std::string& out, const std::string& host) {
  const std::string head = "{\n  \"host\": \"" + host + "\",\n  \"api_key\": \"";
  const std::string tail = "\"\n}\n";
  // The size check keeps head and tail from overlapping and the length below from wrapping. For
  // host "h" they take 31 and 4 bytes, so 35 bytes pass with an empty key, which kApiKey then
  // rejects.
  if (out.size() < head.size() + tail.size() || out.compare(0, head.size(), head) != 0 ||
      out.compare(out.size() - tail.size(), tail.size(), tail) != 0) {
    ADD_FAILURE() << "not a result document for host " << host << ":\n" << out;
    return "";
  }
  const std::string key = out.substr(head.size(), out.size() - head.size() - tail.size());
  if (!std::regex_match(key, kApiKey)) {
    ADD_FAILURE() << "not a dev server API key: " << key;
    return "";
  }
  return key;
}

std::string AfterLogidLine(const std::string& err, const std::string& path, std::string* logid) {
  const std::string head = "[logid] POST " + path + " -> ";
  const size_t end = err.find('\n');
  static const std::regex id("[0-9a-f]{32}");
  if (err.compare(0, head.size(), head) != 0 || end == std::string::npos ||
      !std::regex_match(err.substr(head.size(), end - head.size()), id)) {
    ADD_FAILURE() << "stderr does not start with \"" << head << "<logid>\":\n" << err;
    return err;
  }
  if (logid != nullptr) *logid = err.substr(head.size(), end - head.size());
  return err.substr(end + 1);
}

testsupport::DevServerApp DevServerE2E::AddApp(const std::string& access_key) {
  testsupport::DevServerApp app = testsupport::AddDevServerApp(store(), access_key);
  NoteSecret(app.secret);
  return app;
}

void DevServerE2E::NoteSecret(const std::string& secret) {
  // An empty string is found at position 0 of any text, so remembering one would fail every check
  // in TearDown.
  if (secret.empty()) return;
  std::lock_guard<std::mutex> lock(mu_);
  secrets_.push_back(secret);
}

testsupport::DevServer& DevServerE2E::StartServer(const std::vector<std::string>& args) {
  // Held by pointer, so a reference returned earlier stays valid when a later call makes the
  // vector grow.
  servers_.push_back(std::make_unique<testsupport::DevServer>(store(), args));
  testsupport::DevServer& server = *servers_.back();
  EXPECT_TRUE(server.ok()) << server.error();
  return server;
}

testsupport::ProcessResult DevServerE2E::Run(const testsupport::DevServerApp& app,
                                             const std::string& base_url,
                                             const std::vector<std::string>& flags,
                                             const std::map<std::string, std::string>& extra_env) {
  std::map<std::string, std::string> env = {{"ZANTH_AUTHN_ACCESS_KEY", app.access_key},
                                            {"ZANTH_AUTHN_ACCESS_SECRET", app.secret},
                                            {"ZANTH_AUTHN_INNERAPI_DOMAIN", base_url}};
  // Applied last, so a test can replace the credentials or the domain by naming the same variable.
  for (const auto& [k, v] : extra_env) env[k] = v;
  std::vector<std::string> args = flags;
  args.insert(args.end(), {"mem0-setup", "get-credentials"});
  testsupport::ProcessResult r = testsupport::RunCli(args, env);
  // Locked only once the process has ended, so calls from several threads run side by side and
  // only the append is serialized.
  std::lock_guard<std::mutex> lock(mu_);
  runs_.push_back(r);
  return r;
}

void DevServerE2E::TearDown() {
  std::set<std::string> issued;
  // All runs are read before any log, since each log is searched for the keys of every run,
  // whichever server answered it.
  for (const auto& r : runs_) {
    const std::string key = FindKey(r.out);
    if (!key.empty()) issued.insert(key);
    for (const auto& secret : secrets_) {
      EXPECT_EQ(r.out.find(secret), std::string::npos) << "secret on stdout";
      EXPECT_EQ(r.err.find(secret), std::string::npos) << "secret on stderr";
    }
    EXPECT_EQ(r.out.find(kTokenMark), std::string::npos) << "token on stdout:\n" << r.out;
    EXPECT_EQ(r.err.find(kTokenMark), std::string::npos) << "token on stderr:\n" << r.err;
  }
  for (auto& server : servers_) {
    // A test may have stopped the server already, as the race test does, so Stop() has to accept a
    // second call.
    server->Stop();
    const std::string log = server->Log();
    for (const auto& secret : secrets_) {
      EXPECT_EQ(log.find(secret), std::string::npos) << "secret in the dev server log";
    }
    for (const auto& key : issued) {
      EXPECT_EQ(log.find(key), std::string::npos) << "API key in the dev server log:\n" << log;
    }
    EXPECT_EQ(log.find(kTokenMark), std::string::npos) << "token in the dev server log:\n" << log;
  }
}

}  // namespace e2e_devserver
