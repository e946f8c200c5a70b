// File: POSIX descriptors with flock standing in for the sharing modes of the original design.
#include "runtime/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

namespace corvane {
namespace {

// Takes the advisory lock without waiting; a holder elsewhere makes the open fail.
bool LockNonBlocking(int fd, int kind) {
  for (;;) {
    if (flock(fd, kind | LOCK_NB) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// Opens with close-on-exec and mode 0666 (before the umask), retrying interrupted opens. Every
// failure closes the descriptor and returns -1.
int OpenLocked(const char* path, int flags, int lock_kind) {
  int fd;
  do {
    fd = open(path, flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat info;
  // Opening a directory read-only can succeed, so fstat rejects it here. The lock is tried last.
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode) || !LockNonBlocking(fd, lock_kind)) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// Any mode other than the three leaves fd_ at -1, so IsOpen is false and every call returns 0.
File::File(const String& path, uint32_t mode) : mode_(mode) {
  switch (mode) {
    case kRead:
      fd_ = OpenLocked(path.Text(), O_RDONLY, LOCK_SH);
      break;
    case kWrite:
      // Truncate only once the exclusive lock is held, so a refused open leaves the file intact.
      fd_ = OpenLocked(path.Text(), O_WRONLY | O_CREAT, LOCK_EX);
      if (fd_ >= 0 && ftruncate(fd_, 0) != 0) Close();
      break;
    case kAppend:
      fd_ = OpenLocked(path.Text(), O_WRONLY | O_CREAT, LOCK_EX);
      // The position is set once here, and writes continue from it because the descriptor is not
      // opened with O_APPEND.
      if (fd_ >= 0 && lseek(fd_, 0, SEEK_END) < 0) Close();
      break;
    default:
      break;
  }
  // Only a read-ahead hint; its result is ignored.
  if (fd_ >= 0) posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

File::~File() { Close(); }

uint32_t File::Write(const void* buffer, uint32_t count) {
  // Counters are reset first, so a refused call reports 0 bytes.
  bytes_written_ = 0;
  last_result_ = 0;
  if (fd_ < 0 || mode_ == kRead || buffer == nullptr) return 0;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    ssize_t n = write(fd_, bytes + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    // A zero return or a non-EINTR error stops the loop: asking for 100 bytes and writing 60 gives
    // 0, with BytesWritten 60.
    if (n <= 0) break;
    done += static_cast<uint32_t>(n);
  }
  bytes_written_ = done;
  last_result_ = done == count ? 1 : 0;
  return last_result_;
}

uint32_t File::Read(void* buffer, uint32_t count) {
  bytes_read_ = 0;
  last_result_ = 0;
  if (fd_ < 0 || mode_ != kRead || buffer == nullptr) return 0;
  auto* bytes = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    ssize_t n = read(fd_, bytes + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    // End of file stops the loop: asking for 10 bytes with 4 left gives 0 and BytesRead 4, and
    // those 4 bytes are already in the buffer.
    if (n <= 0) break;
    done += static_cast<uint32_t>(n);
  }
  bytes_read_ = done;
  last_result_ = done == count ? 1 : 0;
  return last_result_;
}

uint32_t File::ReadUntil(void* buffer, uint32_t maximum, uint8_t delimiter) {
  bytes_read_ = 0;
  last_result_ = 0;
  if (fd_ < 0 || mode_ != kRead || buffer == nullptr) return 0;
  if (maximum == 0) {
    last_result_ = 1;
    return 1;
  }
  // The caller's buffer is written only when the delimiter arrives.
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[maximum]);
  if (!block) return 0;
  uint32_t done = 0;
  bool found = false;
  while (done < maximum && !found) {
    // One byte per call, so nothing past the delimiter is consumed from the descriptor.
    ssize_t n = read(fd_, block.get() + done, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    found = block[done] == delimiter;
    ++done;
  }
  bytes_read_ = done;
  // Without the delimiter within maximum bytes or before end of file, the bytes are consumed and
  // counted, but the caller's buffer is left unchanged.
  if (!found) return 0;
  std::copy_n(block.get(), done, static_cast<uint8_t*>(buffer));
  last_result_ = 1;
  return 1;
}

uint32_t File::Size() const {
  struct stat info;
  if (fd_ < 0 || fstat(fd_, &info) != 0) return 0;
  // Files of 4 GiB or more wrap to their low 32 bits.
  return static_cast<uint32_t>(static_cast<uint64_t>(info.st_size));
}

void File::Close() {
  if (fd_ >= 0) {
    close(fd_);  // also releases the lock
    fd_ = -1;
  }
}

uint32_t TouchFile(const String& path) {
  // Without O_CREAT a missing file gives 0, and a lock held by another open also gives 0.
  int fd = OpenLocked(path.Text(), O_WRONLY, LOCK_EX);
  if (fd < 0) return 0;
  // tv_sec is ignored when tv_nsec holds UTIME_NOW or UTIME_OMIT, so only the modification time
  // changes.
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // last access stays
  times[1].tv_sec = 0;
  times[1].tv_nsec = UTIME_NOW;
  int result = futimens(fd, times);
  close(fd);
  return result == 0 ? 1 : 0;
}

}  // namespace corvane
