// Shared pieces of the end-to-end tests: a device with its own state
// directory, talking to a devserver.
#ifndef VAULT_TESTS_E2E_E2E_UTIL_H_
#define VAULT_TESTS_E2E_E2E_UTIL_H_

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "support/devserver.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace vault::testing {

// One device: its own XDG_STATE_HOME, and no server or owner from the
// test's environment.
class Device {
 public:
  Device() = default;
  ProcOptions Options() const {
    ProcOptions o;
    o.env["XDG_STATE_HOME"] = dir_.path();
    o.env["XDG_CONFIG_HOME"] = dir_.path() + "/config";
    o.env["HOME"] = dir_.path();
    for (const char* v : {"VAULT_SERVER", "VAULT_OWNER", "VAULT_PINS_FILE", "VAULT_TOKEN_FILE",
                          "VAULT_SECRET_KEY_FILE", "VAULT_SECRET_KEY", "SSL_CERT_FILE"}) {
      o.env[v] = std::nullopt;
    }
    return o;
  }
  ProcResult Run(const std::vector<std::string>& args) const { return RunVault(args, Options()); }
  std::string state(const std::string& rel) const { return dir_.path() + "/quillarn/vault/" + rel; }
  const std::string& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
};

// host:port part of a URL like http://127.0.0.1:1234.
inline httplib::Client HttpTo(const std::string& url) {
  httplib::Client c(url);
  c.set_connection_timeout(5);
  c.set_read_timeout(10);
  return c;
}

// Claims an owner namespace in open mode, as account creation would.
inline void ClaimOwner(const Devserver& s, const std::string& owner) {
  auto c = HttpTo(s.url());
  auto r = c.Post("/api/owners", "{\"owner\":\"" + owner + "\"}", "application/json");
  ASSERT_TRUE(r) << "devserver unreachable";
  ASSERT_LT(r->status, 300) << r->body;
}

// Runs one statement on a devserver's database file, behind its back (as a
// compromised server would).
inline void Sql(const std::string& path, const std::string& stmt) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);
  char* err = nullptr;
  int rc = sqlite3_exec(db, stmt.c_str(), nullptr, nullptr, &err);
  std::string msg = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << msg;
}

// Hex HMAC-SHA-256, as a webhook receiver computes it.
inline std::string HmacHex(const std::string& key, const std::string& msg) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), mac, &len);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += kHex[mac[i] >> 4];
    out += kHex[mac[i] & 15];
  }
  return out;
}

}  // namespace vault::testing

#endif  // VAULT_TESTS_E2E_E2E_UTIL_H_
