// innerapi-devserver: a substitute for the platform's inner API. See --help.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "access_key.h"
#include "options.h"
#include "random.h"
#include "server.h"
#include "store.h"

namespace {

// Exit status for a bad command line or access key; failures of the store or of output give 1, so
// scripts can tell them apart.
constexpr int kUsageError = 2;

int AddApp(const devserver::AddAppOptions& o) {
  const auto key = devserver::ParseAccessKey(o.access_key);
  if (!key) {
    (void)std::fprintf(stderr,
                       "innerapi-devserver: access key must be <tenant digits>_<app id>_<env> "
                       "(letters, digits, '.', '-'; '_' also inside the app id)\n");
    return kUsageError;
  }
  std::string error;
  auto store = devserver::Store::Open(o.store, devserver::OpenMode::kCreateIfMissing, &error);
  if (!store) {
    (void)std::fprintf(stderr, "innerapi-devserver: %s\n", error.c_str());
    return 1;
  }
  // 32 bytes: the full strength of an HMAC-SHA256 key.
  const devserver::App app{key->key, key->tenant_id, key->app_id, key->env,
                           devserver::RandomHex(32)};
  if (!store->AddApp(app, &error)) {
    (void)std::fprintf(stderr, "innerapi-devserver: %s: %s\n", error.c_str(), key->key.c_str());
    return 1;
  }
  // Printing the secret is this command's purpose: it is shown once, here,
  // to whoever registered the app. Both values hold only shell-safe characters.
  std::printf("export ZANTH_AUTHN_ACCESS_KEY=%s\nexport ZANTH_AUTHN_ACCESS_SECRET=%s\n",
              app.access_key.c_str(), app.secret.c_str());
  (void)std::fprintf(stderr, "registered app %s (tenant %lld, env %s)\n", app.app_id.c_str(),
                     static_cast<long long>(app.tenant_id), app.env.c_str());
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// One JSON object per line and project; API keys stay in the store. Listing
// never creates a store: a mistyped path is an error, not an empty list.
int ListProjects(const devserver::ListProjectsOptions& o) {
  std::string error;
  auto store = devserver::Store::Open(o.store, devserver::OpenMode::kMustExist, &error);
  if (!store) {
    (void)std::fprintf(stderr, "innerapi-devserver: %s\n", error.c_str());
    return 1;
  }
  const auto projects = store->ListProjects(&error);
  if (!error.empty()) {
    (void)std::fprintf(stderr, "innerapi-devserver: %s\n", error.c_str());
    return 1;
  }
  for (const auto& p : projects) {
    const nlohmann::json j = {{"tenant_id", p.tenant_id},
                              {"app_id", p.app_id},
                              {"canary_env", p.canary_env},
                              {"projectID", p.project_id},
                              {"host", p.host}};
    std::printf("%s\n", j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const devserver::ParsedCommandLine p = devserver::ParseCommandLine(args);
  if (!p.error.empty()) {
    (void)std::fprintf(stderr,
                       "innerapi-devserver: %s\nRun 'innerapi-devserver --help' for usage.\n",
                       p.error.c_str());
    return kUsageError;
  }
  switch (p.command) {
    case devserver::Command::kHelp:
      (void)std::fputs(devserver::HelpText(), stdout);
      return 0;
    case devserver::Command::kServe:
      return devserver::RunServe(p.serve);
    case devserver::Command::kAddApp:
      return AddApp(p.add_app);
    case devserver::Command::kListProjects:
      return ListProjects(p.list_projects);
  }
  return kUsageError;
}
