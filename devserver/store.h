// The server's SQLite database: one connection, guarded by one mutex.
//
// Every statement is prepared with placeholders and bound; no request text
// is ever spliced into SQL. Failures throw DbError, which the request
// dispatcher turns into a 500 answer after the open transaction has been
// rolled back.
#ifndef VAULT_DEVSERVER_STORE_H_
#define VAULT_DEVSERVER_STORE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vault::devserver {

class DbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Db;

// A prepared statement borrowed from the connection's cache; it is reset
// and its bindings cleared when the object dies.
class Stmt {
 public:
  Stmt(Db* db, sqlite3_stmt* s, bool cached) : db_(db), s_(s), cached_(cached) {}
  Stmt(Stmt&& o) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt();

  Stmt& Bind(int i, std::string_view v);
  Stmt& Bind(int i, const std::string& v) { return Bind(i, std::string_view(v)); }
  Stmt& Bind(int i, const char* v) { return Bind(i, std::string_view(v)); }
  Stmt& BindInt(int i, int64_t v);
  template <class T>
    requires std::is_integral_v<T>
  Stmt& Bind(int i, T v) {
    return BindInt(i, static_cast<int64_t>(v));
  }
  Stmt& Bind(int i, const std::optional<std::string>& v);
  Stmt& BindNull(int i);
  // Binds the arguments to placeholders 1, 2, ...
  template <class... A>
  Stmt& Args(const A&... a) {
    int i = 0;
    (Bind(++i, a), ...);
    return *this;
  }

  // Runs one step; true when a row is available.
  bool Step();
  // Runs to completion (for statements without rows).
  void Run();

  bool IsNull(int col) const;
  std::string Text(int col) const;
  std::optional<std::string> OptText(int col) const;
  int64_t Int(int col) const;

 private:
  Db* db_;
  sqlite3_stmt* s_;
  bool cached_;
};

class Db {
 public:
  // Opens (creating when needed) the database at `path`, or a private
  // in-memory one for ":memory:", and brings its schema up to date.
  static base::Result<std::unique_ptr<Db>> Open(const std::string& path);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Every use of the connection holds this lock.
  std::mutex& mu() { return mu_; }

  Stmt Query(const std::string& sql);
  void Exec(const std::string& sql);
  int64_t Changes() const;
  [[noreturn]] void Fail(const std::string& what) const;

 private:
  friend class Stmt;
  explicit Db(sqlite3* h) : h_(h) {}
  void Release(sqlite3_stmt* s);
  base::Error Migrate();

  sqlite3* h_;
  std::mutex mu_;
  struct Cached {
    sqlite3_stmt* stmt = nullptr;
    bool busy = false;
  };
  std::map<std::string, Cached> cache_;
};

// A write transaction (BEGIN IMMEDIATE); rolled back unless committed.
class Tx {
 public:
  explicit Tx(Db& db);
  ~Tx();
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;
  void Commit();

 private:
  Db& db_;
  bool done_ = false;
};

}  // namespace vault::devserver

#endif  // VAULT_DEVSERVER_STORE_H_
