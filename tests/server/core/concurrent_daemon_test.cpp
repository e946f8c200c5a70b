#include "server/core/concurrent_daemon.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/thread_lib.h"
#include "tests/support/temp_dir.h"

// The fault guard installs its own SIGSEGV handler; AddressSanitizer must leave those signals to it.
extern "C" const char* __asan_default_options() {
  return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:allow_user_segv_handler=1";
}

namespace corvane {
namespace {

constexpr uint32_t kBoundMs = 5000;

enum Code : Word {
  kEcho = 100,            // (100, x): answers 2x
  kWaitGate = 101,        // (101, &gate): waits for the gate, answers 1
  kBlockUntilKilled = 102,
  kBlockInReceive = 103,  // waits in MsgReceive until the kill fails it
  kEarlyReply = 104,      // answers 5 at once, then works on until killed
  kSlowEnd = 105,         // blocks until killed, then takes a while to end
  kFault = 106,
};

__attribute__((no_sanitize("address", "undefined"))) Word DereferenceNull() {
  volatile Word* null_pointer = nullptr;
  return *null_pointer;
}

class TestDaemon : public ConcurrentDaemon {
 public:
  uint32_t start_result = 1;
  Semaphore entered{0, 100};       // released by each handler once it runs
  std::atomic<int> running{0};     // handlers inside Handle
  std::atomic<int> ended{0};       // handlers that saw their kill and returned
  std::atomic<bool> slow_end_done{false};

 protected:
  uint32_t OnStart() override { return start_result; }
  uint32_t OnStop() override { return 3; }

  Word Handle(uint32_t sender, uint32_t /*count*/, const Word* words) override {
    ++running;
    entered.Release();
    Word result = 0;
    switch (words[0]) {
      case kEcho:
        Reply(sender, words[1] * 2);
        break;
      case kWaitGate:
        static_cast<Semaphore*>(reinterpret_cast<void*>(words[1]))->WaitTimed(kBoundMs);
        Reply(sender, 1);
        break;
      case kEarlyReply:
        Reply(sender, 5);
        BlockUntilKilled();
        break;
      case kBlockUntilKilled:
        BlockUntilKilled();
        break;
      case kBlockInReceive: {
        Message buffer;
        result = MsgReceive(&buffer);
        if (ThreadKillRequested()) ++ended;
        break;
      }
      case kSlowEnd:
        BlockUntilKilled();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        slow_end_done = true;
        break;
      case kFault:
        result = DereferenceNull();
        break;
    }
    --running;
    return result;
  }

 private:
  void BlockUntilKilled() {
    Semaphore interrupted;
    ThreadSetInterrupt([&interrupted] { interrupted.Release(); });
    interrupted.WaitTimed(2 * kBoundMs);
    ThreadSetInterrupt({});
    if (ThreadKillRequested()) ++ended;
  }
};

class ConcurrentDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(ThreadLibInit(49999), 0u); }
  void TearDown() override {
    daemon_.Stop();
    for (uint32_t id : spawned_) EXPECT_EQ(ThreadJoin(id, kBoundMs), 1u);
  }

  // A library thread that sends `words` to the daemon; the result lands in *result.
  uint32_t SendFrom(std::vector<Word> words, std::atomic<Word>* result,
                    std::function<void()> after = {}) {
    closures_.push_back(std::make_unique<std::function<uint32_t()>>([this, words, result, after] {
      *result = daemon_.Send(static_cast<uint32_t>(words.size()), words.data());
      if (after) after();
      return 0u;
    }));
    const uint32_t id = ThreadCreate([](void* f) { return (*static_cast<std::function<uint32_t()>*>(f))(); },
                                     closures_.back().get());
    EXPECT_NE(id, 0u);
    spawned_.push_back(id);
    EXPECT_EQ(ThreadResume(id), 1u);
    return id;
  }

  TestDaemon daemon_;
  std::vector<std::unique_ptr<std::function<uint32_t()>>> closures_;
  std::vector<uint32_t> spawned_;
};

TEST_F(ConcurrentDaemonTest, FrameworkResults) {
  EXPECT_EQ(daemon_.Stop(), 1u) << "never started";
  ASSERT_EQ(daemon_.Start(), 1u);
  EXPECT_EQ(daemon_.Start(), 0u) << "already started";
  EXPECT_EQ(daemon_.Send(0, nullptr), 0u);
  EXPECT_EQ(daemon_.Send({kEcho, 21}), 42u);
  EXPECT_EQ(daemon_.Stop(), 3u);
  EXPECT_EQ(daemon_.Stop(), 1u);
  EXPECT_EQ(daemon_.Send({kEcho, 1}), 0u);

  daemon_.start_result = 0;
  EXPECT_EQ(daemon_.Start(), 0u);
  EXPECT_EQ(ThreadStateOf(daemon_.Thread()), 0u);
  EXPECT_EQ(daemon_.Stop(), 1u);
}

TEST_F(ConcurrentDaemonTest, BlockingHandlerDoesNotDelayTheNext) {
  ASSERT_EQ(daemon_.Start(), 1u);
  Semaphore gate;
  std::atomic<Word> gated{7};
  const uint32_t sender = SendFrom({kWaitGate, reinterpret_cast<Word>(&gate)}, &gated);
  ASSERT_EQ(daemon_.entered.WaitTimed(kBoundMs), 1u);
  EXPECT_EQ(daemon_.Send({kEcho, 4}), 8u) << "answered while the first handler still waits";
  EXPECT_EQ(gated, 7u);
  gate.Release();
  ASSERT_EQ(ThreadJoin(sender, kBoundMs), 1u);
  EXPECT_EQ(gated, 1u);
}

TEST_F(ConcurrentDaemonTest, StopEndsRunningWorkersAndAnswersSendersWithZero) {
  ASSERT_EQ(daemon_.Start(), 1u);
  std::atomic<Word> results[2] = {7, 7};
  SendFrom({kBlockUntilKilled}, &results[0]);
  SendFrom({kBlockInReceive}, &results[1]);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(daemon_.entered.WaitTimed(kBoundMs), 1u);
  EXPECT_EQ(daemon_.Stop(), 3u);
  EXPECT_EQ(daemon_.running, 0) << "no worker runs after the stop";
  EXPECT_EQ(daemon_.ended, 2);
  for (uint32_t id : spawned_) ASSERT_EQ(ThreadJoin(id, kBoundMs), 1u);
  EXPECT_EQ(results[0], 0u);
  EXPECT_EQ(results[1], 0u);
}

TEST_F(ConcurrentDaemonTest, EarlyReplyIsNotAnsweredAgainAtStop) {
  // One sender: an early-answered request whose handler goes on, then a second request. The
  // stop answers the second request with 0 only once its own handler has ended.
  ASSERT_EQ(daemon_.Start(), 1u);
  std::atomic<Word> early{7}, second{7};
  std::atomic<bool> second_handler_done_first{false};
  SendFrom({kEarlyReply}, &early, [&] {
    second = daemon_.Send({kSlowEnd});
    second_handler_done_first = daemon_.slow_end_done.load();
  });
  for (int i = 0; i < 2; ++i) ASSERT_EQ(daemon_.entered.WaitTimed(kBoundMs), 1u);
  EXPECT_EQ(daemon_.Stop(), 3u);
  for (uint32_t id : spawned_) ASSERT_EQ(ThreadJoin(id, kBoundMs), 1u);
  EXPECT_EQ(early, 5u);
  EXPECT_EQ(second, 0u);
  EXPECT_TRUE(second_handler_done_first);
  EXPECT_EQ(daemon_.running, 0);

  // The thread answered early stops the daemon itself: its stop gets the OnStop result, not the
  // 0 meant for the early-answered request.
  ASSERT_EQ(daemon_.Start(), 1u);
  EXPECT_EQ(daemon_.Send({kEarlyReply}), 5u);
  EXPECT_EQ(daemon_.Stop(), 3u);
  EXPECT_EQ(daemon_.running, 0);
}

TEST_F(ConcurrentDaemonTest, FaultInWorkerAnswersZeroAndDaemonGoesOn) {
  test::ScopedMachineRoot root;
  ASSERT_EQ(daemon_.Start(), 1u);
  EXPECT_EQ(daemon_.Send({kFault}), 0u);
  EXPECT_EQ(daemon_.Send({kEcho, 5}), 10u);
  EXPECT_EQ(daemon_.Stop(), 3u);
  std::ifstream log(root / "events.log");
  int entries = 0;
  for (std::string line; std::getline(log, line);)
    if (line.find("\tError\tThreadLib\tThread Access Violation Detected::") != std::string::npos) ++entries;
  EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace corvane
