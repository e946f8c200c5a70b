// File: a thin file wrapper with whole-block reads and writes and a read up to a delimiter.
// Sharing modes are advisory flocks: a read open takes a shared lock, a write or append open an
// exclusive one, non-blocking; an open that cannot get its lock fails (as a sharing violation).
#pragma once

#include <cstdint>

#include "runtime/string.h"

namespace corvane {

class File {
 public:
  enum Mode : uint32_t { kRead = 0, kWrite = 1, kAppend = 2 };

  // kRead opens an existing file; kWrite creates or truncates; kAppend opens or creates and
  // moves to the end. Failure leaves IsOpen() false.
  File(const String& path, uint32_t mode);
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  // 1 when all count bytes were written (count 0 gives 1); 0 if not open, read mode, null buffer
  // or a short write.
  uint32_t Write(const void* buffer, uint32_t count);
  // 1 when exactly count bytes were read (count 0 gives 1); 0 otherwise.
  uint32_t Read(void* buffer, uint32_t count);
  // Reads one byte at a time, at most maximum, stopping after the delimiter. 1 only when the
  // delimiter was read (buffer then holds the bytes including it, no NUL added); 0 otherwise
  // with nothing stored. Bytes read are consumed either way. maximum 0 gives 1.
  uint32_t ReadUntil(void* buffer, uint32_t maximum, uint8_t delimiter);
  uint32_t Size() const;  // low 32 bits; 0 if not open
  void Close();

  uint32_t BytesRead() const { return bytes_read_; }
  uint32_t BytesWritten() const { return bytes_written_; }

 private:
  int fd_ = -1;
  uint32_t mode_;
  uint32_t bytes_read_ = 0;
  uint32_t bytes_written_ = 0;
  uint32_t last_result_ = 0;
};

// Opens the existing file for writing (exclusive) and sets its last-write time to now: 1, or 0
// when it cannot be opened.
uint32_t TouchFile(const String& path);

}  // namespace corvane
