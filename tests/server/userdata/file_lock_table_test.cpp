/*
 * Exercises FileLockTable's per-path reader and writer locking: shared and exclusive acquires on
 * one path, table entries that exist only while some holder uses them, and the order in which
 * readers and writers get in. Worker threads record their steps in a mutex-guarded StepLog so that
 * a test can compare the order they were reached in. Short sleeps give a worker time to reach its
 * blocking call before the main thread acts. Finishes bounds each wait on a worker, so a deadlock
 * fails the test instead of hanging it. The last test drives three paths from eight threads and
 * counts any overlap that breaks the single-writer rule.
 */
#include "server/userdata/file_lock_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace corvane {
namespace {

using namespace std::chrono_literals;

// The order in which threads reached their steps.
class StepLog {
 public:
  // Called from several threads at once; the lock keeps the push_back calls from racing.
  void Add(const std::string& step) {
    std::lock_guard<std::mutex> lock(mutex_);
    steps_.push_back(step);
  }
  // Returns a copy taken under the lock, so the caller can compare it after the workers have
  // finished.
  std::vector<std::string> Steps() {
    std::lock_guard<std::mutex> lock(mutex_);
    return steps_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> steps_;
};

// Waits at most ten seconds; false means the worker is still blocked, which the callers' ASSERTs
// turn into a failure.
bool Finishes(std::future<void>& f) { return f.wait_for(10s) == std::future_status::ready; }

TEST(FileLockTableTest, ReadersShareAndEntriesLiveOnlyWhileUsed) {
  FileLockTable table;
  // A successful acquire returns 1, and a second shared acquire on the same path returns at once.
  ASSERT_EQ(table.AcquireShared("/a"), 1u);
  ASSERT_EQ(table.AcquireShared("/a"), 1u);
  ASSERT_EQ(table.AcquireExclusive("/b"), 1u) << "other files never wait";
  // Two entries: "/a" held by two readers and "/b" by one writer.
  EXPECT_EQ(table.Count(), 2u);
  table.ReleaseShared("/a");
  // One reader of "/a" remains, so its entry stays.
  EXPECT_EQ(table.Count(), 2u);
  table.ReleaseShared("/a");
  table.ReleaseExclusive("/b");
  EXPECT_EQ(table.Count(), 0u);
  {
    // ScopedFileLock acquires in its constructor and releases at the end of the block, which the
    // Count check after the brace confirms.
    ScopedFileLock lock(&table, "/c", ScopedFileLock::kExclusive);
    EXPECT_TRUE(lock.Held());
    EXPECT_EQ(table.Count(), 1u);
  }
  EXPECT_EQ(table.Count(), 0u);
}

TEST(FileLockTableTest, WriterWaitsForReadersAndReadersForWriter) {
  FileLockTable table;
  StepLog log;
  ASSERT_EQ(table.AcquireShared("/f"), 1u);
  // The writer blocks in AcquireExclusive while the main thread holds "/f" shared; the 20 ms sleep
  // below lets it get there.
  auto writer = std::async(std::launch::async, [&] {
    table.AcquireExclusive("/f");
    log.Add("writer in");
    std::this_thread::sleep_for(20ms);
    log.Add("writer out");
    table.ReleaseExclusive("/f");
  });
  std::this_thread::sleep_for(20ms);
  log.Add("reader out");
  table.ReleaseShared("/f");
  ASSERT_TRUE(Finishes(writer));
  // "reader out" before "writer in" shows that the writer entered only after the last shared
  // holder released.
  EXPECT_EQ(log.Steps(), (std::vector<std::string>{"reader out", "writer in", "writer out"}));
  EXPECT_EQ(table.Count(), 0u);
}

TEST(FileLockTableTest, ReadersArrivingBehindAWriterEnterTogetherAfterIt) {
  FileLockTable table;
  StepLog log;
  ASSERT_EQ(table.AcquireExclusive("/f"), 1u);
  // inside counts the readers holding the lock now, and most_inside keeps its maximum.
  std::atomic<int> inside{0}, most_inside{0};
  auto reader = [&] {
    table.AcquireShared("/f");
    int now = ++inside;
    int seen = most_inside.load();
    // On failure compare_exchange_weak reloads seen, so the loop stops once the stored maximum is
    // at least now and no concurrent update is lost.
    while (now > seen && !most_inside.compare_exchange_weak(seen, now)) {
    }
    log.Add("reader in");
    // Stay until the other reader is in too (bounded), showing that they share.
    for (int i = 0; i < 500 && most_inside.load() < 2; ++i) std::this_thread::sleep_for(2ms);
    --inside;
    table.ReleaseShared("/f");
  };
  auto first = std::async(std::launch::async, reader);   // first reader: waits on the resource
  auto second = std::async(std::launch::async, reader);  // queues on the turnstile
  // By now both readers should be blocked behind the writer.
  std::this_thread::sleep_for(30ms);
  log.Add("writer out");
  table.ReleaseExclusive("/f");
  ASSERT_TRUE(Finishes(first));
  ASSERT_TRUE(Finishes(second));
  // Both "reader in" entries follow "writer out", and most_inside of 2 shows that both readers
  // were inside at the same moment.
  EXPECT_EQ(log.Steps(), (std::vector<std::string>{"writer out", "reader in", "reader in"}));
  EXPECT_EQ(most_inside.load(), 2);
  EXPECT_EQ(table.Count(), 0u);
}

TEST(FileLockTableTest, ReadersAreFavouredOverAWaitingWriter) {
  FileLockTable table;
  ASSERT_EQ(table.AcquireShared("/f"), 1u);
  std::atomic<bool> writer_in{false};
  auto writer = std::async(std::launch::async, [&] {
    table.AcquireExclusive("/f");
    writer_in = true;
    table.ReleaseExclusive("/f");
  });
  std::this_thread::sleep_for(20ms);
  // A second reader joins the group at once although the writer waits.
  auto late_reader = std::async(std::launch::async, [&] { table.AcquireShared("/f"); });
  // The late reader finishes while writer_in is still false, so it was admitted ahead of the
  // waiting writer.
  ASSERT_TRUE(Finishes(late_reader));
  EXPECT_FALSE(writer_in.load());
  table.ReleaseShared("/f");
  EXPECT_FALSE(writer_in.load()) << "one reader still holds the file";
  table.ReleaseShared("/f");
  // The writer gets in only after the second shared release.
  ASSERT_TRUE(Finishes(writer));
  EXPECT_TRUE(writer_in.load());
  EXPECT_EQ(table.Count(), 0u);
}

TEST(FileLockTableTest, MixedLoadKeepsWritersAlone) {
  FileLockTable table;
  const char* paths[] = {"/x", "/y", "/z"};
  struct Use {
    std::atomic<int> readers{0}, writers{0};
  } uses[3];
  std::atomic<int> violations{0};
  std::vector<std::thread> threads;
  // Each of the eight threads makes 300 lock uses; thread t seeds its generator with t, so every
  // run makes the same choices of path and mode.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(t);
      for (int i = 0; i < 300; ++i) {
        int f = static_cast<int>(random() % 3);
        // About one use in four is a write.
        bool write = random() % 4 == 0;
        ScopedFileLock lock(&table, paths[f], write ? ScopedFileLock::kExclusive : ScopedFileLock::kShared);
        if (write) {
          // A writer must find itself the only writer and see no readers; anything else counts as
          // a violation.
          if (++uses[f].writers != 1 || uses[f].readers != 0) ++violations;
          std::this_thread::yield();
          --uses[f].writers;
        } else {
          ++uses[f].readers;
          // readers is raised before the check, so a writer that entered wrongly would see it as
          // well.
          if (uses[f].writers != 0) ++violations;
          std::this_thread::yield();
          --uses[f].readers;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(violations.load(), 0);
  // Every scoped lock has been released, so no entry may remain.
  EXPECT_EQ(table.Count(), 0u);
}

}  // namespace
}  // namespace corvane
