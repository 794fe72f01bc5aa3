// The dev server's persistent state in one SQLite file: the registered apps
// with their access secrets, and the Mem0 projects issued to them. The file is
// created owner-only (it holds secrets and API keys) and runs in WAL mode, so
// readers never wait for the one writer and several server processes may share
// it. Every method may be called from many threads at once.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace devserver {

struct App {
  std::string access_key;
  int64_t tenant_id = 0;
  std::string app_id;
  std::string env;
  std::string secret;
};

struct Project {
  int64_t tenant_id = 0;
  std::string app_id;
  std::string canary_env;  // "" for the main environment
  std::string project_id;
  std::string api_key;
  std::string host;
};

enum class ProvisionOutcome { kCreated, kExisting, kQuotaExhausted, kError };

struct ProvisionResult {
  ProvisionOutcome outcome = ProvisionOutcome::kError;
  Project project;    // filled for kCreated and kExisting
  std::string error;  // filled for kError
};

struct ProvisionRequest {
  int64_t tenant_id = 0;
  std::string app_id;
  std::string canary_env;
  std::string host;              // Mem0 host recorded in a newly created project
  std::optional<int64_t> quota;  // most projects the store may hold; none = no limit
};

// Whether Store::Open may create a store that is not there.
enum class OpenMode { kCreateIfMissing, kMustExist };

class Store {
 public:
  // Opens the store at `path`, creating it (mode 0600) and its tables when
  // missing and `mode` allows it. An existing store is checked whole first:
  // one cut short (an interrupted copy) or otherwise damaged is refused, since
  // serving from it would issue new credentials to apps that already have
  // some. On failure returns nothing and sets `*error` to one line naming the
  // file.
  static std::unique_ptr<Store> Open(const std::string& path, OpenMode mode, std::string* error);
  ~Store();

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Registers `app`. Fails with "access key already registered" when the key exists.
  bool AddApp(const App& app, std::string* error);

  // The app registered under `access_key`. Nothing with an empty `*error` when
  // there is none; nothing with `*error` set when the store failed.
  std::optional<App> FindApp(const std::string& access_key, std::string* error);

  // Returns the project of (tenant, app, canary env), creating it on the first
  // call. Creation runs in a write transaction taken up front, so concurrent
  // callers (threads or processes) all end up with the one project; a busy
  // database is waited for and retried, never reported as an error.
  ProvisionResult Provision(const ProvisionRequest& request);

  // Every project, ordered by creation.
  std::vector<Project> ListProjects(std::string* error);

 private:
  struct CloseDb {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  using Connection = std::unique_ptr<sqlite3, CloseDb>;

  explicit Store(std::string path) : path_(std::move(path)) {}

  // A connection from the idle pool, or a new one; returned with Release.
  Connection Acquire(std::string* error);
  void Release(Connection c);

  std::string path_;
  std::mutex mu_;  // guards idle_
  std::vector<Connection> idle_;
};

}  // namespace devserver
