#include "store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <random>
#include <thread>

#include "random.h"

namespace devserver {
namespace {

using Clock = std::chrono::steady_clock;

// How long one operation keeps retrying a busy database before it gives up.
// Far above any wait a healthy store sees; it exists so a wedged peer process
// cannot hang a request forever.
constexpr auto kBusyDeadline = std::chrono::seconds(30);
// How long one SQLite call waits for a lock before it returns busy. The 30-second deadline is
// tested only between tries, so an operation can overrun it by the length of its last try.
constexpr int kBusyTimeoutMs = 5000;
// Limits the connections kept for reuse, not those open at once: Acquire opens a new one whenever
// the pool is empty.
constexpr size_t kMaxIdleConnections = 32;

struct FinalizeStmt {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, FinalizeStmt>;

// Extended result codes keep the primary code in the low eight bits. SQLITE_BUSY_SNAPSHOT, for
// example, is 517, and 517 & 0xff is 5, which is SQLITE_BUSY.
bool IsBusy(int rc) {
  const int primary = rc & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// The connection remembers only its latest result. After a ROLLBACK that no longer matches `rc`,
// so the generic text for the code is used instead of a message about another call.
std::string ErrorText(sqlite3* db, int rc) {
  std::string text = sqlite3_errstr(rc);
  if (db != nullptr && sqlite3_errcode(db) == rc) text = sqlite3_errmsg(db);
  return text;
}

int Prepare(sqlite3* db, const char* sql, Stmt* out) {
  sqlite3_stmt* s = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
  out->reset(s);
  return rc;
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so `v` need not outlive the call. Parameter
// indexes start at 1, while the column indexes of ColumnText start at 0.
void BindText(sqlite3_stmt* s, int i, const std::string& v) {
  sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

// Copies at once, because SQLite's pointer dies with the next step or finalize. A NULL column
// reads as an empty string.
std::string ColumnText(sqlite3_stmt* s, int i) {
  const unsigned char* p = sqlite3_column_text(s, i);
  return p == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(p));
}

int Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// A short random pause so that processes retrying a busy store do not stay in step.
void BackOff(int attempt) {
  thread_local std::minstd_rand rng(std::random_device{}());
  // The upper bound doubles with each attempt and then levels off: 2 ms for attempt 0, 32 ms for
  // attempt 4, and from attempt 5 on 2 << 5 = 64 is cut to 50. The shift count is capped too, so a
  // long retry loop cannot overflow it.
  const int cap = std::min(50, 2 << std::min(attempt, 5));
  std::this_thread::sleep_for(std::chrono::milliseconds(1 + static_cast<int>(rng() % cap)));
}

// Runs `body` inside BEGIN IMMEDIATE ... COMMIT, retrying the whole transaction
// while the database is busy. `body` returns an SQLite result code.
template <typename Body>
int InWriteTransaction(sqlite3* db, Body body) {
  const auto deadline = Clock::now() + kBusyDeadline;
  for (int attempt = 0;; ++attempt) {
    int rc = Exec(db, "BEGIN IMMEDIATE");
    if (rc == SQLITE_OK) {
      rc = body();
      if (rc == SQLITE_OK) rc = Exec(db, "COMMIT");
      // A busy COMMIT leaves the transaction open, and the next BEGIN would then fail. Some errors
      // make SQLite roll back by itself, which the autocommit flag reveals.
      if (rc != SQLITE_OK && !sqlite3_get_autocommit(db)) Exec(db, "ROLLBACK");
    }
    if (rc == SQLITE_OK || !IsBusy(rc) || Clock::now() >= deadline) return rc;
    BackOff(attempt);
  }
}

// Safe to run on each Open because existing tables are left alone. The three-column primary key of
// projects is what limits each tenant, app and canary environment to one project.
const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS apps ("
    "  access_key TEXT PRIMARY KEY,"
    "  tenant_id INTEGER NOT NULL,"
    "  app_id TEXT NOT NULL,"
    "  app_env TEXT NOT NULL,"
    "  secret TEXT NOT NULL,"
    "  created_at INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS projects ("
    "  tenant_id INTEGER NOT NULL,"
    "  app_id TEXT NOT NULL,"
    "  canary_env TEXT NOT NULL,"
    "  project_id TEXT NOT NULL UNIQUE,"
    "  api_key TEXT NOT NULL,"
    "  host TEXT NOT NULL,"
    "  created_at INTEGER NOT NULL,"
    "  PRIMARY KEY (tenant_id, app_id, canary_env));";

// Reads the project of `r` into `*out`. Returns SQLITE_ROW when found,
// SQLITE_DONE when not, or an error code.
int SelectProject(sqlite3* db, const ProvisionRequest& r, Project* out) {
  Stmt s;
  int rc = Prepare(db,
                   "SELECT project_id, api_key, host FROM projects"
                   " WHERE tenant_id = ?1 AND app_id = ?2 AND canary_env = ?3",
                   &s);
  if (rc != SQLITE_OK) return rc;
  sqlite3_bind_int64(s.get(), 1, r.tenant_id);
  BindText(s.get(), 2, r.app_id);
  BindText(s.get(), 3, r.canary_env);
  // One step is enough, as the WHERE clause names the whole primary key and can match at most one
  // row. `*out` is left untouched unless a row is found.
  rc = sqlite3_step(s.get());
  if (rc == SQLITE_ROW) {
    *out = Project{r.tenant_id,
                   r.app_id,
                   r.canary_env,
                   ColumnText(s.get(), 0),
                   ColumnText(s.get(), 1),
                   ColumnText(s.get(), 2)};
  }
  return rc;
}

int CountProjects(sqlite3* db, int64_t* count) {
  Stmt s;
  int rc = Prepare(db, "SELECT COUNT(*) FROM projects", &s);
  if (rc != SQLITE_OK) return rc;
  rc = sqlite3_step(s.get());
  // COUNT(*) yields a row even for an empty table, so any other result is a failure.
  if (rc != SQLITE_ROW) return rc;
  *count = sqlite3_column_int64(s.get(), 0);
  return SQLITE_OK;
}

int InsertProject(sqlite3* db, const Project& p) {
  Stmt s;
  int rc = Prepare(db,
                   "INSERT INTO projects (tenant_id, app_id, canary_env, project_id, api_key,"
                   " host, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                   &s);
  if (rc != SQLITE_OK) return rc;
  sqlite3_bind_int64(s.get(), 1, p.tenant_id);
  BindText(s.get(), 2, p.app_id);
  BindText(s.get(), 3, p.canary_env);
  BindText(s.get(), 4, p.project_id);
  BindText(s.get(), 5, p.api_key);
  BindText(s.get(), 6, p.host);
  sqlite3_bind_int64(s.get(), 7, static_cast<int64_t>(std::time(nullptr)));
  rc = sqlite3_step(s.get());
  // A finished INSERT reports SQLITE_DONE, but InWriteTransaction commits only on SQLITE_OK, hence
  // the translation.
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Reads a one-value PRAGMA as an integer.
int PragmaInt(sqlite3* db, const char* sql, int64_t* out) {
  Stmt s;
  int rc = Prepare(db, sql, &s);
  if (rc != SQLITE_OK) return rc;
  rc = sqlite3_step(s.get());
  if (rc != SQLITE_ROW) return rc;
  *out = sqlite3_column_int64(s.get(), 0);
  return SQLITE_OK;
}

// SQLite's explanation on one line: integrity_check reports may span several.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return text;
}

// Whether SQLite's result says the file itself is bad, rather than that it
// could not be read just now (busy, out of memory, an I/O error).
bool IsDamage(int rc) {
  const int primary = rc & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// Checks that the existing store file of `file_size` bytes is whole; sets
// `*damage` to why it is not. Returns the SQLite result of the check itself.
// SQLite reads a page that the file ends inside of as if its missing bytes
// were zeros, so a store cut short by less than a page opens and answers
// queries with rows gone; a file that is not a whole number of pages is
// therefore refused before anything else. The pages the -wal file holds count
// towards the database, so the file may be shorter than the page count says
// only while that file has frames.
int CheckWhole(sqlite3* db, const std::string& path, int64_t file_size, std::string* damage) {
  int64_t page_size = 0;
  int64_t page_count = 0;
  int rc = PragmaInt(db, "PRAGMA page_size", &page_size);
  if (rc == SQLITE_OK) rc = PragmaInt(db, "PRAGMA page_count", &page_count);
  if (rc != SQLITE_OK) {
    if (IsDamage(rc)) *damage = ErrorText(db, rc);
    return IsDamage(rc) ? SQLITE_OK : rc;
  }
  if (page_size <= 0 || file_size % page_size != 0) {
    *damage = std::to_string(file_size) + " bytes are not a whole number of " +
              std::to_string(page_size) + "-byte pages";
    return SQLITE_OK;
  }
  struct stat wal {};
  const bool wal_has_frames = ::stat((path + "-wal").c_str(), &wal) == 0 && wal.st_size > 0;
  if (!wal_has_frames && file_size / page_size < page_count) {
    *damage = std::to_string(file_size / page_size) + " of its " + std::to_string(page_count) +
              " pages are there";
    return SQLITE_OK;
  }
  Stmt s;
  rc = Prepare(db, "PRAGMA integrity_check(1)", &s);
  if (rc == SQLITE_OK) rc = sqlite3_step(s.get());
  if (rc == SQLITE_ROW) {
    const std::string verdict = ColumnText(s.get(), 0);
    if (verdict != "ok") *damage = OneLine(verdict);
    return SQLITE_OK;
  }
  if (IsDamage(rc)) *damage = ErrorText(db, rc);
  return IsDamage(rc) ? SQLITE_OK : rc;
}

}  // namespace

std::unique_ptr<Store> Store::Open(const std::string& path, OpenMode mode, std::string* error) {
  // SQLite would create the file with the umask's mode; the store holds access
  // secrets, so it is made owner-only before SQLite first touches it. SQLite
  // gives its -wal and -shm files the mode of the database file.
  const int flags = O_RDWR | O_CLOEXEC | (mode == OpenMode::kCreateIfMissing ? O_CREAT : 0);
  const int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) {
    *error = errno == ENOENT && mode == OpenMode::kMustExist
                 ? "store " + path + " does not exist"
                 : "cannot open store " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  const int stat_errno = ::fstat(fd, &st) == 0 ? 0 : errno;
  ::close(fd);
  if (stat_errno != 0) {
    *error = "cannot open store " + path + ": " + std::strerror(stat_errno);
    return nullptr;
  }

  std::unique_ptr<Store> store(new Store(path));
  Connection c = store->Acquire(error);
  if (!c) return nullptr;
  sqlite3* db = c.get();

  // An empty file is a store about to be made (by this process or a peer).
  if (st.st_size > 0) {
    std::string damage;
    const int rc = CheckWhole(db, path, st.st_size, &damage);
    if (rc != SQLITE_OK) {
      *error = "open store " + path + ": " + ErrorText(db, rc);
      return nullptr;
    }
    if (!damage.empty()) {
      *error =
          "store " + path + " is damaged (" + damage + "); restore it from a copy or move it aside";
      return nullptr;
    }
  }

  // Switching to WAL needs a moment of exclusive access; retry while a peer
  // process holds the file.
  const auto deadline = Clock::now() + kBusyDeadline;
  for (int attempt = 0;; ++attempt) {
    Stmt s;
    int rc = Prepare(db, "PRAGMA journal_mode=WAL", &s);
    if (rc == SQLITE_OK) rc = sqlite3_step(s.get());
    if (rc == SQLITE_ROW) {
      if (ColumnText(s.get(), 0) != "wal") {
        *error = "store " + path + " cannot use WAL mode";
        return nullptr;
      }
      break;
    }
    if (!IsBusy(rc) || Clock::now() >= deadline) {
      *error = "open store " + path + ": " + ErrorText(db, rc);
      return nullptr;
    }
    BackOff(attempt);
  }

  const int rc = InWriteTransaction(db, [db] { return Exec(db, kSchema); });
  if (rc != SQLITE_OK) {
    *error = "create tables in " + path + ": " + ErrorText(db, rc);
    return nullptr;
  }
  store->Release(std::move(c));
  return store;
}

Store::~Store() = default;

// The caller becomes sole owner of the connection until Release, which is what permits
// SQLITE_OPEN_NOMUTEX. A new connection is opened after the lock is dropped, so a slow open does
// not hold up other threads.
Store::Connection Store::Acquire(std::string* error) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!idle_.empty()) {
      Connection c = std::move(idle_.back());
      idle_.pop_back();
      return c;
    }
  }
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(path_.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  // Owned before `rc` is checked, since a failed open usually still yields a handle that must be
  // closed and that carries the error message.
  Connection c(raw);
  if (rc != SQLITE_OK) {
    *error = "open store " + path_ + ": " + ErrorText(raw, rc);
    return nullptr;
  }
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  return c;
}

void Store::Release(Connection c) {
  // A transaction left open would keep its locks while the connection sits idle and would make the
  // next borrower's BEGIN fail.
  if (!sqlite3_get_autocommit(c.get())) Exec(c.get(), "ROLLBACK");
  std::lock_guard<std::mutex> lock(mu_);
  if (idle_.size() < kMaxIdleConnections) idle_.push_back(std::move(c));
}

bool Store::AddApp(const App& app, std::string* error) {
  Connection c = Acquire(error);
  if (!c) return false;
  sqlite3* db = c.get();
  bool exists = false;
  const int rc = InWriteTransaction(db, [&] {
    Stmt s;
    int rc2 = Prepare(db,
                      "INSERT OR IGNORE INTO apps (access_key, tenant_id, app_id, app_env, secret,"
                      " created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                      &s);
    if (rc2 != SQLITE_OK) return rc2;
    BindText(s.get(), 1, app.access_key);
    sqlite3_bind_int64(s.get(), 2, app.tenant_id);
    BindText(s.get(), 3, app.app_id);
    BindText(s.get(), 4, app.env);
    BindText(s.get(), 5, app.secret);
    sqlite3_bind_int64(s.get(), 6, static_cast<int64_t>(std::time(nullptr)));
    rc2 = sqlite3_step(s.get());
    // OR IGNORE turns a duplicate key into a successful insert of zero rows. Registering the same
    // access key twice therefore gives 0 changes the second time, and the first app's row and
    // secret stay as they were.
    exists = rc2 == SQLITE_DONE && sqlite3_changes(db) == 0;
    return rc2 == SQLITE_DONE ? SQLITE_OK : rc2;
  });
  if (rc != SQLITE_OK) {
    *error = "add app: " + ErrorText(db, rc);
    Release(std::move(c));
    return false;
  }
  Release(std::move(c));
  if (exists) {
    *error = "access key already registered";
    return false;
  }
  return true;
}

std::optional<App> Store::FindApp(const std::string& access_key, std::string* error) {
  // An empty `*error` is how the caller tells an unknown key from a failed lookup, so old text
  // must go first.
  error->clear();
  Connection c = Acquire(error);
  if (!c) return std::nullopt;
  sqlite3* db = c.get();
  Stmt s;
  int rc =
      Prepare(db, "SELECT tenant_id, app_id, app_env, secret FROM apps WHERE access_key = ?1", &s);
  std::optional<App> app;
  if (rc == SQLITE_OK) {
    BindText(s.get(), 1, access_key);
    rc = sqlite3_step(s.get());
    if (rc == SQLITE_ROW) {
      app = App{access_key, sqlite3_column_int64(s.get(), 0), ColumnText(s.get(), 1),
                ColumnText(s.get(), 2), ColumnText(s.get(), 3)};
    }
  }
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) *error = "find app: " + ErrorText(db, rc);
  // Finalized before the connection goes back: after SQLITE_ROW the statement is still active and
  // would hold its read open on a connection another thread may already be using.
  s.reset();
  Release(std::move(c));
  return app;
}

ProvisionResult Store::Provision(const ProvisionRequest& r) {
  ProvisionResult result;
  Connection c = Acquire(&result.error);
  if (!c) return result;
  sqlite3* db = c.get();

  // Fast path: in WAL mode a read never waits for a writer, so the common case
  // (the project exists) does not queue behind the write lock.
  int rc = SelectProject(db, r, &result.project);
  if (rc == SQLITE_ROW) {
    result.outcome = ProvisionOutcome::kExisting;
    Release(std::move(c));
    return result;
  }

  // Both a miss and a read error on the fast path end up here; the lookup is repeated under the
  // write lock, and a lasting error is reported from there.
  rc = InWriteTransaction(db, [&] {
    // Another caller may have created the project since the first look. If A and B both miss, A
    // inserts while B waits for the lock, and B then finds A's row and returns the same API key as
    // kExisting.
    int rc2 = SelectProject(db, r, &result.project);
    if (rc2 == SQLITE_ROW) {
      result.outcome = ProvisionOutcome::kExisting;
      return SQLITE_OK;
    }
    if (rc2 != SQLITE_DONE) return rc2;
    if (r.quota) {
      int64_t count = 0;
      rc2 = CountProjects(db, &count);
      if (rc2 != SQLITE_OK) return rc2;
      // The count spans all tenants. With a quota of 3, two stored projects allow a third, and
      // three refuse the next. Counting and inserting under one write lock keeps concurrent
      // callers from passing the limit together, and existing projects are still returned when it
      // is reached.
      if (count >= *r.quota) {
        result.outcome = ProvisionOutcome::kQuotaExhausted;
        return SQLITE_OK;
      }
    }
    // The requested host is used only here; an existing project keeps the host it was stored with.
    result.project = Project{r.tenant_id,           r.app_id, r.canary_env, "proj_" + RandomHex(12),
                             "m0-" + RandomHex(24), r.host};
    result.outcome = ProvisionOutcome::kCreated;
    return InsertProject(db, result.project);
  });
  if (rc != SQLITE_OK) {
    // The body may have set kCreated before the insert or commit failed, so the result is reset to
    // its default outcome, kError, and holds no project that was never stored.
    result = ProvisionResult{};
    result.error = "provision: " + ErrorText(db, rc);
  }
  Release(std::move(c));
  return result;
}

// A failure partway returns the rows read so far along with `*error`, so a non-empty list does not
// prove success. On success `*error` is left as the caller passed it.
std::vector<Project> Store::ListProjects(std::string* error) {
  std::vector<Project> out;
  Connection c = Acquire(error);
  if (!c) return out;
  sqlite3* db = c.get();
  Stmt s;
  int rc = Prepare(db,
                   "SELECT tenant_id, app_id, canary_env, project_id, api_key, host"
                   " FROM projects ORDER BY rowid",
                   &s);
  if (rc == SQLITE_OK) {
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
      out.push_back(Project{sqlite3_column_int64(s.get(), 0), ColumnText(s.get(), 1),
                            ColumnText(s.get(), 2), ColumnText(s.get(), 3), ColumnText(s.get(), 4),
                            ColumnText(s.get(), 5)});
    }
  }
  if (rc != SQLITE_DONE) *error = "list projects: " + ErrorText(db, rc);
  s.reset();
  Release(std::move(c));
  return out;
}

}  // namespace devserver
