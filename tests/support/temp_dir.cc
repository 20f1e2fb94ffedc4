/*
 * Creates per-test scratch directories and reads or writes whole files in binary mode, throwing
 * std::runtime_error on any failure so a test stops at the first I/O problem.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vault::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vault-test-XXXXXX").string();
  // mkdtemp rewrites the trailing XXXXXX in place, so it needs the string's own writable buffer.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error_code overload keeps the destructor from throwing if removal fails.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string ReadFileOrDie(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFileOrDie(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out << data;
}

std::string TestdataDir() {
  std::string dir = VAULT_TESTDATA_DIR;
  if (!std::filesystem::is_directory(dir)) {
    // Records the path in the test log before the throw ends the test.
    ADD_FAILURE() << "external test vectors not found at " << dir;
    throw std::runtime_error("testdata missing");
  }
  return dir;
}

}  // namespace vault::testing
