// Single-instance mutexes across processes.
#include "platform/named_mutex.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace corvane::platform {
namespace {

// Runs Create(name) in a child process and returns what it got.
NamedMutex::Result CreateInChild(const std::string& name) {
  // The child's exit code carries the Result value, so the enum must fit in the eight bits that
  // WEXITSTATUS returns.
  pid_t child = fork();
  if (child == 0) {
    NamedMutex mutex;
    _exit(static_cast<int>(mutex.Create(name)));
  }
  int status = 0;
  waitpid(child, &status, 0);
  return static_cast<NamedMutex::Result>(WEXITSTATUS(status));
}

TEST(NamedMutexTest, HeldByOneProcessUntilClosed) {
  test::ScopedMachineRoot root;
  NamedMutex mutex;
  ASSERT_EQ(mutex.Create("Corvane Service"), NamedMutex::Result::Created);
  EXPECT_TRUE(mutex.Held());
  // Another process is refused the held name, while a different name stays free.
  EXPECT_EQ(CreateInChild("Corvane Service"), NamedMutex::Result::AlreadyExists);
  EXPECT_EQ(CreateInChild("Another Name"), NamedMutex::Result::Created);

  NamedMutex second;  // a second holder in the same process is refused as well
  EXPECT_EQ(second.Create("Corvane Service"), NamedMutex::Result::AlreadyExists);
  EXPECT_FALSE(second.Held());

  mutex.Close();
  // Close releases the name for other processes.
  EXPECT_EQ(CreateInChild("Corvane Service"), NamedMutex::Result::Created);
}

TEST(NamedMutexTest, ADeadHolderBlocksNobody) {
  test::ScopedMachineRoot root;
  pid_t child = fork();
  // The child leaves through _exit without calling Close, so only its death can free the lock.
  if (child == 0) {
    static NamedMutex mutex;
    mutex.Create("Corvane Service");
    _exit(mutex.Held() ? 0 : 1);  // dies holding it
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  NamedMutex mutex;
  // The parent gets Created, so a lock left by a dead process does not count as held.
  EXPECT_EQ(mutex.Create("Corvane Service"), NamedMutex::Result::Created);
}

TEST(NamedMutexTest, NameStaysInsideLocks) {
  test::ScopedMachineRoot root;
  NamedMutex mutex;
  ASSERT_EQ(mutex.Create("../escape"), NamedMutex::Result::Created);
  // The slash in the name becomes an underscore, so the lock file stays directly inside locks.
  EXPECT_TRUE(std::filesystem::exists(root / "locks/.._escape.lock"));
}

}  // namespace
}  // namespace corvane::platform
