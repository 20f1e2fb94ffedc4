#include "store.h"

#include <sqlite3.h>

namespace vault::devserver {

namespace {

// Stored under the 'schema' key of meta on first open and compared on every later open; any
// mismatch makes Migrate refuse the database.
constexpr int kSchemaVersion = 1;

// Every statement uses IF NOT EXISTS, so the whole script runs on each open and only creates what
// is absent.
constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS meta(
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS owners(
  name TEXT PRIMARY KEY,
  created_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS members(
  owner TEXT NOT NULL,
  subject TEXT NOT NULL,
  added_at TEXT NOT NULL,
  PRIMARY KEY(owner, subject));
CREATE TABLE IF NOT EXISTS vaults(
  n INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  owner TEXT NOT NULL,
  name TEXT NOT NULL,
  created_at TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS vaults_owner ON vaults(owner, n);
CREATE TABLE IF NOT EXISTS items(
  n INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  owner TEXT NOT NULL,
  vault_id TEXT NOT NULL,
  name TEXT NOT NULL,
  sealed BLOB,
  created_at TEXT NOT NULL,
  deleted_at TEXT);
CREATE INDEX IF NOT EXISTS items_vault ON items(vault_id, n);
CREATE TABLE IF NOT EXISTS keyholders(
  n INTEGER PRIMARY KEY AUTOINCREMENT,
  owner TEXT NOT NULL,
  keyholder_id TEXT NOT NULL,
  record BLOB NOT NULL,
  updated_at TEXT NOT NULL,
  UNIQUE(owner, keyholder_id));
CREATE TABLE IF NOT EXISTS identities(
  owner TEXT NOT NULL,
  holder_id TEXT NOT NULL,
  record BLOB NOT NULL,
  updated_at TEXT NOT NULL,
  PRIMARY KEY(owner, holder_id));
CREATE TABLE IF NOT EXISTS keyring(
  owner TEXT NOT NULL,
  holder_id TEXT NOT NULL,
  entry_id TEXT NOT NULL,
  record BLOB NOT NULL,
  updated_at TEXT NOT NULL,
  PRIMARY KEY(owner, holder_id, entry_id));
CREATE TABLE IF NOT EXISTS grants(
  item_id TEXT NOT NULL,
  keyholder_id TEXT NOT NULL,
  record BLOB NOT NULL,
  updated_at TEXT NOT NULL,
  PRIMARY KEY(item_id, keyholder_id));
CREATE TABLE IF NOT EXISTS manifests(
  item_id TEXT NOT NULL,
  seq INTEGER NOT NULL,
  generation INTEGER NOT NULL,
  record BLOB NOT NULL,
  stored_at TEXT NOT NULL,
  PRIMARY KEY(item_id, seq));
CREATE TABLE IF NOT EXISTS versions(
  n INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  item_id TEXT NOT NULL,
  record BLOB,
  bytes INTEGER NOT NULL,
  stored_at TEXT NOT NULL,
  purge_id TEXT,
  purged_at TEXT);
CREATE INDEX IF NOT EXISTS versions_item ON versions(item_id, n);
CREATE TABLE IF NOT EXISTS revocations(
  item_id TEXT NOT NULL,
  keyholder_id TEXT NOT NULL,
  generation INTEGER NOT NULL,
  record BLOB NOT NULL,
  stored_at TEXT NOT NULL,
  PRIMARY KEY(item_id, keyholder_id));
CREATE TABLE IF NOT EXISTS purges(
  id TEXT PRIMARY KEY,
  item_id TEXT NOT NULL,
  record BLOB NOT NULL,
  stored_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS audit(
  owner TEXT NOT NULL,
  seq INTEGER NOT NULL,
  ts TEXT NOT NULL,
  prev TEXT NOT NULL,
  event TEXT NOT NULL,
  actor TEXT NOT NULL,
  subject TEXT NOT NULL,
  data TEXT NOT NULL,
  hash TEXT NOT NULL,
  PRIMARY KEY(owner, seq));
CREATE TABLE IF NOT EXISTS webhooks(
  n INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  owner TEXT NOT NULL,
  url TEXT NOT NULL,
  label TEXT NOT NULL,
  events TEXT NOT NULL,
  secret TEXT NOT NULL,
  created_at TEXT NOT NULL,
  disabled_at TEXT,
  disabled_note TEXT,
  last_status TEXT,
  last_at TEXT,
  failures INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS deliveries(
  n INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  hook_id TEXT NOT NULL,
  event TEXT NOT NULL,
  body TEXT NOT NULL,
  at TEXT NOT NULL,
  outcome TEXT NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  note TEXT NOT NULL DEFAULT '',
  next_at INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS deliveries_due ON deliveries(outcome, next_at);
CREATE INDEX IF NOT EXISTS deliveries_hook ON deliveries(hook_id, n);
CREATE TABLE IF NOT EXISTS device_codes(
  code_hash TEXT PRIMARY KEY,
  user_code TEXT NOT NULL UNIQUE,
  client_id TEXT NOT NULL,
  challenge TEXT NOT NULL,
  scope TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  interval INTEGER NOT NULL,
  last_poll INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL,
  subject TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS tokens(
  hash TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  subject TEXT NOT NULL,
  client_id TEXT NOT NULL,
  scope TEXT NOT NULL,
  family TEXT NOT NULL,
  issued_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  revoked_at INTEGER);
CREATE INDEX IF NOT EXISTS tokens_subject ON tokens(subject);
CREATE INDEX IF NOT EXISTS tokens_family ON tokens(family);
CREATE TABLE IF NOT EXISTS service_accounts(
  client_id TEXT PRIMARY KEY,
  secret_hash TEXT NOT NULL,
  subject TEXT NOT NULL,
  created_at TEXT NOT NULL);
)SQL";

}  // namespace

// The source's statement pointer is nulled so its destructor does nothing and the statement is
// released or finalized exactly once.
Stmt::Stmt(Stmt&& o) noexcept : db_(o.db_), s_(o.s_), cached_(o.cached_) { o.s_ = nullptr; }

// A cached statement goes back to the cache to be reused; an uncached one, made because the cached
// copy was already busy, is finalized here.
Stmt::~Stmt() {
  if (!s_) return;
  if (cached_) {
    db_->Release(s_);
  } else {
    sqlite3_finalize(s_);
  }
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so `v` may go away right after the call; the
// explicit size also keeps embedded NUL bytes.
Stmt& Stmt::Bind(int i, std::string_view v) {
  if (sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
    db_->Fail("bind");
  }
  return *this;
}

Stmt& Stmt::BindInt(int i, int64_t v) {
  if (sqlite3_bind_int64(s_, i, v) != SQLITE_OK) db_->Fail("bind");
  return *this;
}

// An empty optional binds SQL NULL, a present one binds its text.
Stmt& Stmt::Bind(int i, const std::optional<std::string>& v) {
  return v ? Bind(i, std::string_view(*v)) : BindNull(i);
}

Stmt& Stmt::BindNull(int i) {
  if (sqlite3_bind_null(s_, i) != SQLITE_OK) db_->Fail("bind");
  return *this;
}

// Fail is [[noreturn]] and throws, so every code other than ROW or DONE leaves by exception and no
// return is needed after it.
bool Stmt::Step() {
  int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  db_->Fail("step");
}

// Steps until DONE and discards any rows; a failing step throws out of the loop.
void Stmt::Run() {
  while (Step()) {
  }
}

bool Stmt::IsNull(int col) const { return sqlite3_column_type(s_, col) == SQLITE_NULL; }

// Reading the column as a blob yields its raw bytes, embedded NULs included; NULL and zero-length
// values both come back as an empty string.
std::string Stmt::Text(int col) const {
  const void* p = sqlite3_column_blob(s_, col);
  int n = sqlite3_column_bytes(s_, col);
  if (!p || n <= 0) return {};
  return std::string(static_cast<const char*>(p), static_cast<size_t>(n));
}

// Unlike Text, tells a NULL column apart from an empty one.
std::optional<std::string> Stmt::OptText(int col) const {
  if (IsNull(col)) return std::nullopt;
  return Text(col);
}

// SQLite reads a NULL column as 0 here.
int64_t Stmt::Int(int col) const { return sqlite3_column_int64(s_, col); }

// SQLITE_OPEN_NOMUTEX turns off SQLite's own locking, so callers must serialize use of the
// connection through mu().
base::Result<std::unique_ptr<Db>> Db::Open(const std::string& path) {
  sqlite3* h = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &h, flags, nullptr);
  // A failed open may still leave a handle; its message is taken from it when present, otherwise
  // from the result code, and the handle is closed before returning.
  if (rc != SQLITE_OK) {
    std::string msg = h ? sqlite3_errmsg(h) : sqlite3_errstr(rc);
    if (h) sqlite3_close(h);
    return base::Error::New("open " + path + ": " + msg);
  }
  std::unique_ptr<Db> db(new Db(h));
  // Waits up to 5000 ms on a locked database before a statement fails as busy.
  sqlite3_busy_timeout(h, 5000);
  sqlite3_extended_result_codes(h, 1);
  // If migration fails, the unique_ptr going out of scope closes the connection.
  if (auto err = db->Migrate()) return base::Error::Wrap(err, "open " + path);
  return db;
}

base::Error Db::Migrate() {
  try {
    // foreign_keys is a per-connection setting, so it is applied on every open, before the schema
    // runs.
    Exec("PRAGMA foreign_keys = ON");
    Exec("PRAGMA journal_mode = WAL");
    Exec("PRAGMA synchronous = NORMAL");
    Exec(kSchema);
    auto q = Query("SELECT value FROM meta WHERE key = 'schema'");
    // A fresh database has no schema row, so the current version is written; an existing row must
    // match exactly, e.g. "2" against version 1 refuses to open.
    if (q.Step()) {
      std::string v = q.Text(0);
      if (v != std::to_string(kSchemaVersion)) {
        return base::Error::New("the database has schema version " + v + ", this server knows " +
                                std::to_string(kSchemaVersion));
      }
    } else {
      Query("INSERT INTO meta(key, value) VALUES ('schema', ?)").Args(std::to_string(kSchemaVersion)).Run();
    }
  } catch (const DbError& e) {
    return base::Error::New(e.what());
  }
  return {};
}

// Only cached statements are finalized here; uncached ones are finalized by their own Stmt.
Db::~Db() {
  for (auto& [sql, c] : cache_) sqlite3_finalize(c.stmt);
  sqlite3_close(h_);
}

// If the same SQL is already lent out, as when a second query runs while the first Stmt is still
// alive, a fresh statement is prepared and returned uncached so the two never share bindings or
// cursor state.
Stmt Db::Query(const std::string& sql) {
  auto it = cache_.find(sql);
  if (it != cache_.end() && !it->second.busy) {
    it->second.busy = true;
    return Stmt(this, it->second.stmt, true);
  }
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(h_, sql.c_str(), static_cast<int>(sql.size()), &s, nullptr) != SQLITE_OK) {
    Fail("prepare");
  }
  // The first preparation of a given SQL text is kept in the cache and lent out busy at once.
  if (it == cache_.end()) {
    cache_[sql] = Cached{s, true};
    return Stmt(this, s, true);
  }
  return Stmt(this, s, false);
}

// Reset and cleared bindings mean the next borrower starts from an unstepped statement with every
// parameter NULL.
void Db::Release(sqlite3_stmt* s) {
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  // A linear search by pointer; a statement not found in the cache is finalized instead of being
  // kept.
  for (auto& [sql, c] : cache_) {
    if (c.stmt == s) {
      c.busy = false;
      return;
    }
  }
  sqlite3_finalize(s);
}

// sqlite3_exec runs every statement in the text, which is how the multi-statement schema is
// applied; the error message it allocates must be freed with sqlite3_free.
void Db::Exec(const std::string& sql) {
  char* msg = nullptr;
  if (sqlite3_exec(h_, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
    std::string m = msg ? msg : "exec failed";
    sqlite3_free(msg);
    throw DbError("database: " + m);
  }
}

// Counts the rows changed by the most recent INSERT, UPDATE or DELETE on this connection.
int64_t Db::Changes() const { return sqlite3_changes(h_); }

void Db::Fail(const std::string& what) const {
  throw DbError("database: " + what + ": " + sqlite3_errmsg(h_));
}

// IMMEDIATE takes the write lock at BEGIN, so a conflicting writer waits on the busy timeout here
// instead of failing in the middle of the transaction.
Tx::Tx(Db& db) : db_(db) { db_.Exec("BEGIN IMMEDIATE"); }

// Rolls back whatever was not committed; a failing ROLLBACK is swallowed because a destructor that
// throws while an exception is unwinding would terminate the program.
Tx::~Tx() {
  if (done_) return;
  try {
    db_.Exec("ROLLBACK");
  } catch (const DbError&) {
  }
}

// done_ is set only after COMMIT succeeds, so a failed COMMIT throws and the destructor still
// rolls back.
void Tx::Commit() {
  db_.Exec("COMMIT");
  done_ = true;
}

}  // namespace vault::devserver
