/*
 * Checks File, which opens a path for reading, writing or appending, and TouchFile. Read and Write
 * return 1 only when the whole count moved, while BytesRead and BytesWritten report what actually
 * moved; ReadUntil reads up to a delimiter within a maximum. A wrong mode, a null buffer or an
 * unopened handle gives 0, but a zero count on an open handle succeeds. Two readers may share a
 * file; an open reader refuses writers, and an open appender refuses both readers and writers.
 */
#include "runtime/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

class FileTest : public ::testing::Test {
 protected:
  String PathOf(const std::string& name) { return String(dir_ / name); }

  void WriteRaw(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }

  std::string ReadRaw(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  test::TempDir dir_;
};

// kWrite creates a missing file and empties an existing one before writing.
TEST_F(FileTest, WriteCreatesAndTruncates) {
  WriteRaw("a", "old contents that are long");
  {
    File f(PathOf("a"), File::kWrite);
    ASSERT_TRUE(f.IsOpen());
    EXPECT_EQ(f.Write("new", 3), 1u);
    EXPECT_EQ(f.BytesWritten(), 3u);
  }
  // Only the three new bytes remain; nothing of the longer old text is left.
  EXPECT_EQ(ReadRaw("a"), "new");

  File created(PathOf("fresh"), File::kWrite);
  EXPECT_TRUE(created.IsOpen());
  EXPECT_EQ(created.Size(), 0u);
}

TEST_F(FileTest, AppendTwiceKeepsBothWritesInOrder) {
  // Each pass opens the file anew, and append puts its text after what earlier passes wrote.
  for (const char* text : {"first\r\n", "second\r\n"}) {
    File f(PathOf("log"), File::kAppend);
    ASSERT_TRUE(f.IsOpen());
    EXPECT_EQ(f.Write(text, static_cast<uint32_t>(strlen(text))), 1u);
  }
  EXPECT_EQ(ReadRaw("log"), "first\r\nsecond\r\n");
}

TEST_F(FileTest, ReadNeedsExactCount) {
  WriteRaw("six", "abcdef");
  File f(PathOf("six"), File::kRead);
  ASSERT_TRUE(f.IsOpen());
  EXPECT_EQ(f.Size(), 6u);
  char buffer[10];
  // Asking for 10 bytes of a 6-byte file fails, yet the 6 bytes are still copied and counted.
  EXPECT_EQ(f.Read(buffer, 10), 0u);
  EXPECT_EQ(f.BytesRead(), 6u);
  EXPECT_EQ(std::string(buffer, 6), "abcdef");
}

TEST_F(FileTest, WrongModeNullBufferAndZeroCount) {
  WriteRaw("r", "xyz");
  File reader(PathOf("r"), File::kRead);
  File writer(PathOf("w"), File::kWrite);
  char buffer[4];
  EXPECT_EQ(reader.Write("a", 1), 0u);
  EXPECT_EQ(writer.Read(buffer, 1), 0u);
  EXPECT_EQ(writer.ReadUntil(buffer, 4, '\n'), 0u);
  EXPECT_EQ(reader.Read(nullptr, 1), 0u);
  EXPECT_EQ(writer.Write(nullptr, 1), 0u);
  // A zero count on an open handle in the right mode succeeds with nothing moved.
  EXPECT_EQ(reader.Read(buffer, 0), 1u);
  EXPECT_EQ(writer.Write(buffer, 0), 1u);
  EXPECT_EQ(reader.ReadUntil(buffer, 0, '\n'), 1u);
}

TEST_F(FileTest, UnopenedFileFailsEverything) {
  File missing(PathOf("missing"), File::kRead);
  EXPECT_FALSE(missing.IsOpen());
  char buffer[4] = {};
  EXPECT_EQ(missing.Read(buffer, 1), 0u);
  // Even a zero count fails when the file is not open.
  EXPECT_EQ(missing.Read(buffer, 0), 0u);
  EXPECT_EQ(missing.ReadUntil(buffer, 4, '\n'), 0u);
  EXPECT_EQ(missing.Write("a", 1), 0u);
  EXPECT_EQ(missing.Size(), 0u);

  // An empty name, a directory, a missing parent directory and an unknown mode value all fail to
  // open.
  EXPECT_FALSE(File(PathOf(""), File::kRead).IsOpen());
  EXPECT_FALSE(File(String(dir_.Path()), File::kRead).IsOpen());  // a directory
  EXPECT_FALSE(File(PathOf("nodir/x"), File::kWrite).IsOpen());
  EXPECT_FALSE(File(PathOf("bad-mode"), 3).IsOpen());

  File closed(PathOf("c"), File::kWrite);
  closed.Close();
  // Closing twice is allowed, and writes after closing fail.
  closed.Close();
  EXPECT_EQ(closed.Write("a", 1), 0u);
}

TEST_F(FileTest, ReadUntilStopsAfterDelimiter) {
  WriteRaw("lines", "ab\ncd\nrest");
  File f(PathOf("lines"), File::kRead);
  char buffer[16];
  // On success BytesRead includes the delimiter: 3 for ab plus the newline.
  ASSERT_EQ(f.ReadUntil(buffer, 16, '\n'), 1u);
  EXPECT_EQ(f.BytesRead(), 3u);
  EXPECT_EQ(std::string(buffer, 3), "ab\n");
  // With a maximum of 3, a delimiter as the third byte still fits.
  ASSERT_EQ(f.ReadUntil(buffer, 3, '\n'), 1u);  // delimiter exactly at the maximum
  EXPECT_EQ(std::string(buffer, 3), "cd\n");

  // End of file before the delimiter: 0, buffer untouched, bytes consumed.
  memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(f.ReadUntil(buffer, 16, '\n'), 0u);
  // The 4 bytes of rest were consumed although the call failed, so the next Read hits end of file.
  EXPECT_EQ(f.BytesRead(), 4u);
  EXPECT_EQ(std::string(buffer, 16), std::string(16, '#'));
  EXPECT_EQ(f.Read(buffer, 1), 0u);
}

TEST_F(FileTest, ReadUntilOverlongLineLeavesPositionAfterMaximum) {
  std::string line(300, 'x');
  for (size_t i = 0; i < line.size(); ++i) line[i] = static_cast<char>('a' + i % 26);
  WriteRaw("long", line + "\nnext\n");
  File f(PathOf("long"), File::kRead);
  char buffer[256];
  memset(buffer, '#', sizeof buffer);
  // No newline comes within 256 bytes, so 0 is returned and nothing is copied, but 256 bytes are
  // consumed. The next byte read is therefore line[256], which is 'w' since 256 % 26 is 22.
  EXPECT_EQ(f.ReadUntil(buffer, 256, '\n'), 0u);
  EXPECT_EQ(buffer[0], '#');
  char next;
  ASSERT_EQ(f.Read(&next, 1), 1u);
  EXPECT_EQ(next, line[256]);
}

TEST_F(FileTest, SharingFollowsModes) {
  WriteRaw("s", "data");
  {
    File r1(PathOf("s"), File::kRead);
    File r2(PathOf("s"), File::kRead);
    EXPECT_TRUE(r1.IsOpen());
    EXPECT_TRUE(r2.IsOpen());
    // While two readers are open, write, append and TouchFile are all refused.
    EXPECT_FALSE(File(PathOf("s"), File::kWrite).IsOpen());
    EXPECT_FALSE(File(PathOf("s"), File::kAppend).IsOpen());
    EXPECT_EQ(TouchFile(PathOf("s")), 0u);
  }
  {
    File w(PathOf("s"), File::kAppend);
    ASSERT_TRUE(w.IsOpen());
    // An open appender refuses readers. A refused kWrite must fail before it truncates, so the
    // data is still there.
    EXPECT_FALSE(File(PathOf("s"), File::kRead).IsOpen());
    // A refused truncating open must not have emptied the file.
    EXPECT_FALSE(File(PathOf("s"), File::kWrite).IsOpen());
    EXPECT_EQ(ReadRaw("s"), "data");
    w.Close();
    // After Close the file can be read again.
    EXPECT_TRUE(File(PathOf("s"), File::kRead).IsOpen());
  }
}

TEST_F(FileTest, DescriptorsAreCloseOnExec) {
  WriteRaw("e", "x");
  File f(PathOf("e"), File::kRead);
  ASSERT_TRUE(f.IsOpen());
  // Each entry of /proc/self/fd links to an open path. The entry matching the canonical path must
  // be the File's only descriptor and must carry FD_CLOEXEC.
  std::string target = std::filesystem::canonical(dir_ / "e").string();
  int matches = 0;
  DIR* fds = opendir("/proc/self/fd");
  ASSERT_NE(fds, nullptr);
  while (dirent* entry = readdir(fds)) {
    char link[4096];
    std::string path = std::string("/proc/self/fd/") + entry->d_name;
    ssize_t n = readlink(path.c_str(), link, sizeof link);
    if (n <= 0 || std::string(link, n) != target) continue;
    ++matches;
    EXPECT_TRUE(fcntl(atoi(entry->d_name), F_GETFD) & FD_CLOEXEC);
  }
  closedir(fds);
  EXPECT_EQ(matches, 1);
}

TEST_F(FileTest, TouchFileSetsLastWriteTime) {
  // TouchFile on a missing file returns 0 and does not create the file.
  EXPECT_EQ(TouchFile(PathOf("absent")), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "absent"));

  WriteRaw("page", "x");
  // Both times are set far in the past, so a touched mtime is clearly later. The atime must stay
  // at 1000000 and the contents must not change.
  struct timespec old_times[2] = {{1000000, 0}, {1000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir_ / "page").c_str(), old_times, 0), 0);
  EXPECT_EQ(TouchFile(PathOf("page")), 1u);
  struct stat info;
  ASSERT_EQ(stat((dir_ / "page").c_str(), &info), 0);
  EXPECT_GT(info.st_mtim.tv_sec, 1000000);
  EXPECT_EQ(info.st_atim.tv_sec, 1000000);
  EXPECT_EQ(ReadRaw("page"), "x");
}

}  // namespace
}  // namespace corvane
