/*
 * Replaces a file through a temporary file beside it. mkostemp creates the temporary, then its
 * permissions are set, the bytes are written and fsynced, and rename moves it over the target. The
 * directory is fsynced afterwards. Any failure before the rename unlinks the temporary and leaves
 * the target as it was.
 */
#include "userdata/file_replace.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace corvane {

namespace {

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    // A zero-byte write counts as failure, so the loop cannot spin without progress.
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// Makes the rename itself durable; best effort.
void SyncDirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

uint32_t ReplaceFileAtomically(const String& path, std::string_view bytes) {
  if (path.Empty()) return 0;
  std::string fresh = path.Std() + ".XXXXXX";
  int fd = ::mkostemp(fresh.data(), O_CLOEXEC);
  if (fd < 0) return 0;

  // A new file is for its owner alone: account files hold password verifiers.
  struct stat old_state;
  // Only the permission bits are copied, and fchmod applies them regardless of the umask.
  mode_t mode = ::stat(path.Text(), &old_state) == 0 ? (old_state.st_mode & 07777) : 0600;
  bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, bytes) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok && ::rename(fresh.c_str(), path.Text()) == 0) {
    SyncDirectoryOf(path.Std());
    return 1;
  }
  ::unlink(fresh.c_str());
  return 0;
}

}  // namespace corvane
