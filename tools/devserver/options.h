// The dev server's command line: its sub-commands, their flags and help texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace devserver {

inline constexpr char kDefaultStore[] = "innerapi-devserver.db";
inline constexpr char kDefaultPrefix[] = "/zanth_innerapi";
// The Mem0 host recorded in new projects. The API keys issued here are not
// valid anywhere, so the default host is one that cannot resolve.
inline constexpr char kDefaultMem0Host[] = "https://mem0.devserver.invalid";

struct ServeOptions {
  std::string listen = "127.0.0.1";
  int port = 0;  // 0: a free port chosen by the system
  std::string store = kDefaultStore;
  std::string prefix = kDefaultPrefix;
  std::optional<int64_t> quota;  // none: no limit
  std::string mem0_host = kDefaultMem0Host;
  std::string tls_cert;
  std::string tls_key;
  bool test_faults = false;
};

struct AddAppOptions {
  std::string store = kDefaultStore;
  std::string access_key;
};

struct ListProjectsOptions {
  std::string store = kDefaultStore;
};

enum class Command { kHelp, kServe, kAddApp, kListProjects };

struct ParsedCommandLine {
  Command command = Command::kHelp;
  ServeOptions serve;
  AddAppOptions add_app;
  ListProjectsOptions list_projects;
  std::string error;  // non-empty: a usage error, to be printed with the help hint
};

// Parses the arguments after argv[0].
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args);

// The help screen, printed by --help, -h and help.
const char* HelpText();

}  // namespace devserver
