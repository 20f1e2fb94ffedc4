// A temporary directory removed with its contents when the object dies.
#ifndef VAULT_TESTS_SUPPORT_TEMP_DIR_H_
#define VAULT_TESTS_SUPPORT_TEMP_DIR_H_

#include <string>

namespace vault::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFileOrDie(const std::string& path);
void WriteFileOrDie(const std::string& path, const std::string& data);
// Directory of the external test vectors; aborts the test when missing.
std::string TestdataDir();

}  // namespace vault::testing

#endif  // VAULT_TESTS_SUPPORT_TEMP_DIR_H_
