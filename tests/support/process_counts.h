// Test support: this process's open descriptors and threads, counted from /proc/self, to show
// that nothing was left behind.
#pragma once

#include <dirent.h>

#include <cstddef>

namespace corvane::test {

// The entries of `directory` other than "." and "..".
inline size_t CountEntries(const char* directory) {
  size_t count = 0;
  if (DIR* dir = opendir(directory)) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') ++count;
    closedir(dir);
  }
  return count;
}
inline size_t OpenDescriptors() { return CountEntries("/proc/self/fd"); }
inline size_t Threads() { return CountEntries("/proc/self/task"); }

}  // namespace corvane::test
