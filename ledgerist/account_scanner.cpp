/*
 * Collects account records by walking the account tree recursively with opendir, readdir and
 * lstat. Each directory handle is closed by its unique_ptr when that level returns, so the number
 * of open handles never exceeds the recursion depth. Entries that cannot be examined or read are
 * skipped. accountDirectory is passed down unchanged, so each record's location is computed from
 * the root and not from the directory where its file was found.
 */
#include "ledgerist/account_scanner.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <optional>

#include "ledgerist/account_file.h"
#include "ledgerist/account_list.h"

namespace corvane::ledgerist {
namespace {

// The tree is five levels deep when Ledgerist makes it; this only stops runaway nesting.
constexpr int kMaxDepth = 64;

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// The size check lets substr take the last four bytes. "ab.ACC" matches, and so does a bare
// ".acc".
bool IsAccountFileName(const std::string& name) {
  return name.size() > 3 && CompareNoCase(name.substr(name.size() - 4), ".acc") == 0;
}

void ScanDirectory(const std::string& path, const std::string& accountDirectory, int depth,
                   std::vector<AccountRecord>& records) {
  std::unique_ptr<DIR, DirCloser> dir(opendir(path.c_str()));
  if (!dir) return;
  while (dirent* entry = readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string child = path;
    // Avoids a doubled slash when the root was given with a trailing one.
    if (!child.empty() && child.back() != '/') child += '/';
    child += name;
    struct stat info;
    // lstat describes a symbolic link itself, so a link to a directory is not S_ISDIR and is not
    // descended into.
    if (lstat(child.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      // Past kMaxDepth a directory is silently skipped, together with anything below it.
      if (depth < kMaxDepth) ScanDirectory(child, accountDirectory, depth + 1, records);
      continue;
    }
    if (!IsAccountFileName(name)) continue;
    if (std::optional<AccountRecord> record = ReadAccountFile(child, accountDirectory))
      records.push_back(std::move(*record));
  }
}

}  // namespace

std::vector<AccountRecord> ScanAccounts(const std::string& accountDirectory) {
  std::vector<AccountRecord> records;
  ScanDirectory(accountDirectory, accountDirectory, 0, records);
  return records;
}

}  // namespace corvane::ledgerist
