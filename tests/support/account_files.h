// Test support: account files written straight into an account directory, as Ledgerist would
// leave them.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/string.h"
#include "userdata/user_path.h"

namespace corvane::test {

// Writes `contents` as the account file of `name` under `directory` (ending with "/"), making the
// folders on its path. The file's path.
inline std::string WriteAccountFile(const std::string& directory, const String& name, const std::string& contents) {
  std::string path = UserFilePath(String(directory), name, kAccountExtension).Std();
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << contents;
  return path;
}

}  // namespace corvane::test
