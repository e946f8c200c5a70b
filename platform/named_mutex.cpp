/*
 * Takes the single-instance lock with a non-blocking flock on a file under locks/; the descriptor
 * kept in fd_ is what holds the lock, so closing it releases it.
 */
#include "platform/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/machine_root.h"

namespace corvane::platform {

NamedMutex::Result NamedMutex::Create(const std::string& name) {
  // Calling Create again first releases any lock this object holds.
  Close();
  std::string file = name;
  for (char& c : file)
    if (c == '/') c = '_';
  std::string path = MachinePath("locks/" + file + ".lock");
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  // flock works on a read-only descriptor, so an unwritable lock file still locks.
  if (fd < 0) fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Result::Failed;
  int result;
  do {
    result = flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    // Only EWOULDBLOCK means another holder; other errors are Failed.
    bool busy = errno == EWOULDBLOCK;
    close(fd);
    return busy ? Result::AlreadyExists : Result::Failed;
  }
  fd_ = fd;
  return Result::Created;
}

void NamedMutex::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

}  // namespace corvane::platform
