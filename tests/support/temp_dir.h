// Test support: a fresh temporary directory per test, and a machine root inside it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace corvane::test {

// A new empty directory under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  // Path() + "/" + relative
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

// Points $CORVANE_ROOT at a temporary directory for the life of the object.
class ScopedMachineRoot {
 public:
  ScopedMachineRoot() {
    const char* old = std::getenv("CORVANE_ROOT");
    had_old_ = old != nullptr;
    if (had_old_) old_ = old;
    setenv("CORVANE_ROOT", dir_.Path().c_str(), 1);
  }
  ~ScopedMachineRoot() {
    if (had_old_)
      setenv("CORVANE_ROOT", old_.c_str(), 1);
    else
      unsetenv("CORVANE_ROOT");
  }
  const std::string& Path() const { return dir_.Path(); }
  std::string operator/(const std::string& relative) const { return dir_ / relative; }

 private:
  TempDir dir_;
  bool had_old_ = false;
  std::string old_;
};

}  // namespace corvane::test
