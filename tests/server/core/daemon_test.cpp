/*
 * Tests Daemon, whose Start calls OnStart and starts a library thread that serves Send requests
 * through Handle, and whose Stop has that thread run OnStop and end. CountingDaemon counts the
 * calls and can hold OnStop open with two semaphores, so a test can act while a stop is in
 * progress. Each test initializes the thread library first, and TearDown stops the daemon again,
 * so no daemon thread outlives a test. Results are 1 or 0, with Send returning 0 whenever no live
 * thread takes the request.
 */
#include "server/core/daemon.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "runtime/thread_lib.h"
#include "tests/support/temp_dir.h"

// The fault guard installs its own SIGSEGV handler; AddressSanitizer must leave those signals to it.
extern "C" const char* __asan_default_options() {
  // AddressSanitizer stops catching these signals and lets a user handler stand, so the fault
  // guard sees the null read in FaultInHandlerEndsThreadAndFailsSends.
  return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:allow_user_segv_handler=1";
}

namespace corvane {
namespace {

// Every semaphore wait and join is bounded, so a broken daemon fails its test instead of hanging
// the run.
constexpr uint32_t kBoundMs = 5000;
constexpr Word kDouble = 100;    // (100, x) → 2x
constexpr Word kWhoAmI = 101;    // (101) → the sender id the handler saw
constexpr Word kFault = 102;     // dereferences null

// Excluded from both sanitizers so that the read reaches a real fault rather than a sanitizer
// report. Volatile keeps the compiler from dropping the read.
__attribute__((no_sanitize("address", "undefined"))) Word DereferenceNull() {
  volatile Word* null_pointer = nullptr;
  return *null_pointer;
}

class CountingDaemon : public Daemon {
 public:
  // Returned by OnStart; 0 makes Start fail and leave no thread.
  uint32_t start_result = 1;
  std::atomic<int> starts{0}, stops{0}, handled{0};
  Semaphore* stop_entered = nullptr;  // when set, OnStop signals it and waits for stop_go
  Semaphore* stop_go = nullptr;

  using Daemon::stopping_;

 protected:
  uint32_t OnStart() override {
    ++starts;
    return start_result;
  }
  uint32_t OnStop() override {
    ++stops;
    if (stop_entered) {
      stop_entered->Release();
      stop_go->WaitTimed(kBoundMs);
    }
    // The value 7 differs from Stop's own results (1 when never started, 0 when no thread takes
    // the stop), so tests can tell that OnStop's value came through.
    return 7;
  }
  // words[0] is the request code. kDouble needs exactly two words, else 0, and unknown codes give
  // 0. Sends with count 0 never get here, so words[0] always exists.
  Word Handle(uint32_t sender, uint32_t count, const Word* words) override {
    ++handled;
    switch (words[0]) {
      case kDouble: return count == 2 ? words[1] * 2 : 0;
      case kWhoAmI: return sender;
      case kFault: return DereferenceNull();
      default: return 0;
    }
  }
};

class DaemonTest : public ::testing::Test {
 protected:
  // The thread library must be set up before any daemon starts; a zero result stops the test here.
  void SetUp() override { ASSERT_NE(ThreadLibInit(49999), 0u); }
  // Stop on a daemon that never started or is already stopped returns 1, so this is harmless after
  // tests that stopped it themselves.
  void TearDown() override { daemon_.Stop(); }
  CountingDaemon daemon_;
};

TEST_F(DaemonTest, StartedDaemonAnswersRequests) {
  ASSERT_EQ(daemon_.Start(), 1u);
  EXPECT_NE(daemon_.Thread(), 0u);
  EXPECT_EQ(daemon_.Send({kDouble, 21}), 42u);
  // The handler sees the sending test thread's id, not the daemon thread's.
  EXPECT_EQ(daemon_.Send({kWhoAmI}), ThreadSelf());
  EXPECT_EQ(daemon_.Send(0, nullptr), 0u) << "count 0 is refused";
  const Word no_words = 0;
  EXPECT_EQ(daemon_.Send(0, &no_words), 0u);
  EXPECT_EQ(daemon_.handled, 2) << "the refused sends never reached the handler";
  EXPECT_EQ(daemon_.Stop(), 7u) << "the OnStop result";
  EXPECT_EQ(daemon_.stops, 1);
  EXPECT_FALSE(daemon_.Started());
  EXPECT_EQ(daemon_.Send({kDouble, 1}), 0u) << "stopped";
}

TEST_F(DaemonTest, StartTwiceCreatesOneThread) {
  ASSERT_EQ(daemon_.Start(), 1u);
  const uint32_t thread = daemon_.Thread();
  // A second Start returns 0, keeps the same thread and does not call OnStart again.
  EXPECT_EQ(daemon_.Start(), 0u);
  EXPECT_EQ(daemon_.Thread(), thread);
  EXPECT_EQ(daemon_.starts, 1);
  EXPECT_EQ(daemon_.Stop(), 7u);
  // Stop returns only after the thread has ended, so its state reads 0.
  EXPECT_EQ(ThreadStateOf(thread), 0u) << "the thread has ended when Stop returns";
  // A stopped daemon starts again on a new thread.
  ASSERT_EQ(daemon_.Start(), 1u);
  EXPECT_NE(daemon_.Thread(), thread);
  EXPECT_EQ(daemon_.Send({kDouble, 2}), 4u);
}

TEST_F(DaemonTest, StopOfUnstartedDaemonIsOne) {
  EXPECT_EQ(daemon_.Stop(), 1u);
  EXPECT_EQ(daemon_.stops, 0);
}

TEST_F(DaemonTest, FailedOnStartLeavesNoThread) {
  daemon_.start_result = 0;
  EXPECT_EQ(daemon_.Start(), 0u);
  EXPECT_FALSE(daemon_.Started());
  EXPECT_EQ(ThreadStateOf(daemon_.Thread()), 0u);
  EXPECT_EQ(daemon_.Send({kDouble, 1}), 0u);
  EXPECT_EQ(daemon_.Stop(), 1u);
  EXPECT_EQ(daemon_.stops, 0);
}

TEST_F(DaemonTest, StartFromUnregisteredThreadFailsWithoutLeavingThread) {
  uint32_t result = 7;
  // A plain std::thread is not a thread-library thread; Start from it returns 0 and creates no
  // thread.
  std::thread plain([&] { result = daemon_.Start(); });
  plain.join();
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(ThreadStateOf(daemon_.Thread()), 0u);
  EXPECT_EQ(daemon_.Stop(), 1u);
}

TEST_F(DaemonTest, SendAfterStopAcceptedReturnsZeroAtOnce) {
  Semaphore entered, go;
  daemon_.stop_entered = &entered;
  daemon_.stop_go = &go;
  ASSERT_EQ(daemon_.Start(), 1u);
  std::atomic<uint32_t> stop_result{0};
  // Stopper::Func receives only one pointer, which carries the result slot, so the daemon is
  // reached through this static.
  static Daemon* target;
  target = &daemon_;
  struct Stopper {
    static uint32_t Func(void* result) {
      static_cast<std::atomic<uint32_t>*>(result)->store(target->Stop());
      return 0;
    }
  };
  const uint32_t stopper = ThreadCreate(&Stopper::Func, &stop_result);
  ASSERT_NE(stopper, 0u);
  ASSERT_EQ(ThreadResume(stopper), 1u);
  // While OnStop is held, stopping_ is 1 and Send returns 0 at once instead of waiting behind the
  // stop. After release, Stop returns 7, stopping_ goes back to 0, and Handle never ran.
  ASSERT_EQ(entered.WaitTimed(kBoundMs), 1u);  // the thread took the stop and runs OnStop
  EXPECT_EQ(daemon_.stopping_.load(), 1u);
  EXPECT_EQ(daemon_.Send({kDouble, 1}), 0u);  // would block until OnStop ends if it were sent
  go.Release();
  ASSERT_EQ(ThreadJoin(stopper, kBoundMs), 1u);
  EXPECT_EQ(stop_result, 7u);
  EXPECT_EQ(daemon_.stopping_.load(), 0u);
  EXPECT_EQ(daemon_.handled, 0);
}

TEST_F(DaemonTest, FaultInHandlerEndsThreadAndFailsSends) {
  // The machine root gives the fault guard an events.log, which must end up with exactly one
  // entry.
  test::ScopedMachineRoot root;
  ASSERT_EQ(daemon_.Start(), 1u);
  const uint32_t thread = daemon_.Thread();
  EXPECT_EQ(daemon_.Send({kFault}), 0u) << "the sender is released when the thread ends";
  ASSERT_EQ(ThreadJoin(thread, kBoundMs), 1u);
  EXPECT_EQ(daemon_.Send({kDouble, 1}), 0u);
  // The faulting thread has already ended, so no thread takes the stop and Stop returns 0 rather
  // than 7.
  EXPECT_EQ(daemon_.Stop(), 0u) << "the stop message finds no thread";
  EXPECT_FALSE(daemon_.Started());
  std::ifstream log(root / "events.log");
  std::string line;
  ASSERT_TRUE(std::getline(log, line));
  EXPECT_NE(line.find("\tError\tThreadLib\tThread Access Violation Detected::"), std::string::npos) << line;
  EXPECT_FALSE(std::getline(log, line)) << "one entry";
}

}  // namespace
}  // namespace corvane
