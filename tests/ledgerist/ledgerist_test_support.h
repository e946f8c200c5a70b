// Test support for Ledgerist: a pair of empty directory trees standing in for the options, and
// helpers to place and read raw files.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ledgerist/ledgerist_options.h"
#include "tests/support/temp_dir.h"

namespace corvane::ledgerist::test {

class AccountTrees {
 public:
  AccountTrees() {
    mkdir((dir_ / "accounts").c_str(), 0777);
    mkdir((dir_ / "userinfo").c_str(), 0777);
  }
  LedgeristOptions Options() const { return {dir_ / "accounts/", dir_ / "userinfo/"}; }
  std::string Accounts() const { return dir_ / "accounts/"; }
  std::string UserInfo() const { return dir_ / "userinfo/"; }
  std::string Root() const { return dir_.Path(); }

 private:
  corvane::test::TempDir dir_;
};

// Writes bytes to path, creating the directories on the way.
inline void PlaceFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

inline bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

}  // namespace corvane::ledgerist::test
