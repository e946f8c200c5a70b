/*
 * Tests the thread library's lifecycle and its synchronous message passing. Threads are created
 * suspended, then resumed, killed and joined by nonzero id, and MsgSend blocks the sender until
 * the receiver, or another thread replying for it, answers. The fixture registers the test thread
 * through ThreadLibInit and runs each closure on a library thread, keeping the closures alive
 * until TearDown joins every id. Tests coordinate through Semaphore and ReachesState polling, then
 * check ordering, timeouts, kills and the release of waiting senders. The last part checks that a
 * fault in a thread is logged once to events.log under a temporary machine root.
 */
#include "runtime/thread_lib.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

// The fault guard installs its own SIGSEGV handler; AddressSanitizer must leave those signals to it.
extern "C" const char* __asan_default_options() {
  return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:allow_user_segv_handler=1";
}

namespace corvane {
namespace {

// Millisecond bound on every join and semaphore wait, so a broken test fails instead of hanging.
constexpr uint32_t kBoundMs = 5000;

// Library threads running closures that the fixture owns, so that a thread killed before it ran
// leaks nothing. Every spawned thread is joined before the closures go.
class ThreadLibTest : public ::testing::Test {
 protected:
  // Registers the calling test thread; the returned id is self_, the target that other threads
  // send to.
  void SetUp() override { self_ = ThreadLibInit(49999); ASSERT_NE(self_, 0u); }
  void TearDown() override { JoinAll(); }

  // Joins every spawned thread; tests whose threads use the test's locals call it before those go.
  void JoinAll() {
    for (uint32_t id : spawned_) EXPECT_EQ(ThreadJoin(id, kBoundMs), 1u) << "thread " << id << " still running";
    spawned_.clear();
  }

  uint32_t Spawn(std::function<uint32_t()> fn, bool resume = true) {
    // Held through unique_ptr so the closure's address stays fixed when the vector grows;
    // ThreadCreate receives that raw pointer as its argument.
    closures_.push_back(std::make_unique<std::function<uint32_t()>>(std::move(fn)));
    // The lambda captures nothing, so it can serve as a plain function pointer; it casts the
    // argument back and runs the closure.
    const uint32_t id = ThreadCreate([](void* f) { return (*static_cast<std::function<uint32_t()>*>(f))(); },
                                     closures_.back().get());
    EXPECT_NE(id, 0u);
    spawned_.push_back(id);
    // With resume false the thread stays suspended, so tests can kill it or check its state before
    // it runs.
    if (resume) {
      EXPECT_EQ(ThreadResume(id), 1u);
    }
    return id;
  }

  // Bounded wait for a thread to reach a library state.
  static bool ReachesState(uint32_t id, uint32_t state) {
    // Polls every 1 ms for up to 5000 tries, about 5 s.
    for (int i = 0; i < 5000; ++i) {
      if (ThreadStateOf(id) == state) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  uint32_t self_ = 0;
  std::vector<std::unique_ptr<std::function<uint32_t()>>> closures_;
  std::vector<uint32_t> spawned_;
};

// A sender thread: sends (first, second) to `receiver`, keeps the send result and the reply.
struct SendProbe {
  // 0xFFFFFFFF marks that the send has not returned yet; MsgSend gives the id of the replying
  // thread, or 0.
  std::atomic<uint32_t> result{0xFFFFFFFF};
  uintptr_t reply = 0;
  std::function<uint32_t()> Body(uint32_t receiver, uintptr_t first, uintptr_t second) {
    return [this, receiver, first, second] {
      Message m(first, second);
      result = MsgSend(receiver, &m);
      // The reply overwrites the message in place, so after a successful send data1 holds the
      // answer.
      reply = m.data1;
      return 0u;
    };
  }
};

TEST_F(ThreadLibTest, IdsAreNonZeroAndDistinct) {
  const uint32_t a = Spawn([] { return 0u; }, false);
  const uint32_t b = Spawn([] { return 0u; }, false);
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);
  EXPECT_NE(a, self_);
  EXPECT_EQ(ThreadSelf(), self_);
  EXPECT_EQ(ThreadStateOf(a), 1u) << "created suspended";
  EXPECT_EQ(ThreadResume(a), 1u);
  EXPECT_EQ(ThreadResume(a), 0u) << "already running";
  EXPECT_EQ(ThreadResume(b), 1u);
  EXPECT_EQ(ThreadResume(0), 0u);
}

TEST_F(ThreadLibTest, KillBeforeResumeEndsWithoutRunning) {
  std::atomic<bool> ran{false};
  const uint32_t id = Spawn([&] { ran = true; return 0u; }, false);
  EXPECT_EQ(ThreadKill(id), 1u);
  EXPECT_FALSE(ran);
  // The killed thread never ran its closure, and its id is then unknown to both Resume and Kill.
  EXPECT_EQ(ThreadResume(id), 0u);
  EXPECT_EQ(ThreadKill(id), 0u) << "no longer known";
  JoinAll();
}

TEST_F(ThreadLibTest, SendersAreAnsweredInArrivalOrder) {
  SendProbe first, second;
  const uint32_t a = Spawn(first.Body(self_, 1, 0));
  // Waiting for a to reach state 3 before spawning b fixes the order in which they reach the
  // receiver.
  ASSERT_TRUE(ReachesState(a, 3));
  const uint32_t b = Spawn(second.Body(self_, 2, 0));
  ASSERT_TRUE(ReachesState(b, 3));

  for (uint32_t expected : {a, b}) {
    Message buffer;
    const uint32_t sender = MsgReceive(&buffer);
    EXPECT_EQ(sender, expected);
    EXPECT_EQ(buffer.thread, expected);
    // The reply is ten times the sent word, so a gets 10 and b gets 20, which shows each reply
    // reached its own sender.
    Message reply(buffer.data1 * 10, 0);
    EXPECT_EQ(MsgReply(sender, &reply), 1u);
    EXPECT_EQ(MsgReply(sender, &reply), 0u) << "answered twice";
  }
  ASSERT_EQ(ThreadJoin(a, kBoundMs), 1u);
  ASSERT_EQ(ThreadJoin(b, kBoundMs), 1u);
  EXPECT_EQ(first.result, self_);
  EXPECT_EQ(first.reply, 10u);
  EXPECT_EQ(second.result, self_);
  EXPECT_EQ(second.reply, 20u);
}

TEST_F(ThreadLibTest, WaitingReceiverGetsWordsDirectlyAndAnyThreadMayAnswer) {
  // The receiver takes the message; a helper answers for it, so the send returns the helper's id.
  std::atomic<uint32_t> handed_sender{0};
  Semaphore answered;
  uintptr_t words[2] = {};
  const uint32_t receiver = Spawn([&] {
    Message buffer;
    const uint32_t sender = MsgReceive(&buffer);
    words[0] = buffer.data1;
    words[1] = buffer.data2;
    handed_sender = sender;
    answered.WaitTimed(kBoundMs);  // stay alive: ending would release the sender with 0
    return 0u;
  });
  std::atomic<uint32_t> wrong_result{7}, right_result{7};
  const uint32_t helper = Spawn([&] {
    for (int i = 0; i < 5000 && handed_sender == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Message reply(99, 0);
    // MsgReplyFor must name the thread that received the message: naming the helper fails with 0,
    // naming the receiver succeeds, and the send then returns the helper's id.
    wrong_result = MsgReplyFor(handed_sender, ThreadSelf(), &reply);  // it did not receive it
    right_result = MsgReplyFor(handed_sender, receiver, &reply);
    answered.Release();
    return 0u;
  });
  // The receiver must already be blocked in MsgReceive, so the two words go straight into its
  // buffer.
  ASSERT_TRUE(ReachesState(receiver, 4));
  Message m(7, 8);
  EXPECT_EQ(MsgSend(receiver, &m), helper);
  EXPECT_EQ(m.data1, 99u);
  EXPECT_EQ(words[0], 7u);
  EXPECT_EQ(words[1], 8u);
  EXPECT_EQ(handed_sender, self_);
  ASSERT_EQ(ThreadJoin(helper, kBoundMs), 1u);
  EXPECT_EQ(wrong_result, 0u);
  EXPECT_EQ(right_result, 1u);
  JoinAll();
}

TEST_F(ThreadLibTest, TimedReceiveRunsOutAndLaterSendQueues) {
  Message buffer;
  EXPECT_EQ(MsgReceiveTimed(&buffer, 20), 0u);
  EXPECT_EQ(ThreadStateOf(self_), 2u) << "back to ready";

  SendProbe probe;
  const uint32_t sender = Spawn(probe.Body(self_, 5, 6));
  ASSERT_TRUE(ReachesState(sender, 3)) << "queued, not handed to the abandoned buffer";
  EXPECT_EQ(MsgReceiveTimed(&buffer, kBoundMs), sender);
  EXPECT_EQ(buffer.data1, 5u);
  EXPECT_EQ(buffer.data2, 6u);
  Message reply(11, 0);
  EXPECT_EQ(MsgReply(sender, &reply), 1u);
  ASSERT_EQ(ThreadJoin(sender, kBoundMs), 1u);
  EXPECT_EQ(probe.result, self_);
  EXPECT_EQ(probe.reply, 11u);
}

TEST_F(ThreadLibTest, TimedSendWithdrawsAndLateReplyFails) {
  // Case 1: the receiver has taken the message and answers after the sender gave up.
  Semaphore go;
  std::atomic<uint32_t> late_reply{7};
  const uint32_t receiver = Spawn([&] {
    Message buffer;
    const uint32_t sender = MsgReceive(&buffer);
    go.WaitTimed(kBoundMs);
    Message reply(42, 42);
    late_reply = MsgReply(sender, &reply);
    return 0u;
  });
  ASSERT_TRUE(ReachesState(receiver, 4));
  Message m(1, 2);
  // The 20 ms send gives up while the receiver still holds the message; once go is released, the
  // reply returns 0 and m keeps its 1.
  EXPECT_EQ(MsgSendTimed(receiver, &m, 20), 0u);
  go.Release();
  ASSERT_EQ(ThreadJoin(receiver, kBoundMs), 1u);
  EXPECT_EQ(late_reply, 0u);
  EXPECT_EQ(m.data1, 1u) << "nothing copied by the failed reply";

  // Case 2: the receiver never receives while the sender waits; the withdrawn message is gone.
  Semaphore receive_now;
  std::atomic<uint32_t> received{7};
  const uint32_t idle = Spawn([&] {
    receive_now.WaitTimed(kBoundMs);
    Message buffer;
    // A zero timeout only checks for a queued message, and it finds none because the timed-out
    // send was withdrawn.
    received = MsgReceiveTimed(&buffer, 0);
    return 0u;
  });
  Message n(3, 4);
  EXPECT_EQ(MsgSendTimed(idle, &n, 20), 0u);
  receive_now.Release();
  ASSERT_EQ(ThreadJoin(idle, kBoundMs), 1u);
  EXPECT_EQ(received, 0u);
}

TEST_F(ThreadLibTest, TimeOutRacesLoseNothingAndCountOnce) {
  // Receiver with very short timed receives against a steady sender: every message arrives
  // exactly once. Then sender with very short timed sends: a send succeeds exactly when the
  // receiver's reply did.
  constexpr uint32_t kMessages = 1000;
  std::atomic<uint32_t> received{0}, replies_ok{0};
  std::atomic<bool> done{false};
  const uint32_t receiver = Spawn([&] {
    while (!done) {
      Message buffer;
      const uint32_t sender = MsgReceiveTimed(&buffer, buffer.data1 % 2);  // 0 or 1 ms
      if (!sender) continue;
      ++received;
      Message reply(buffer.data1 + 1, 0);
      // replies_ok counts only replies that a sender actually took; a reply to a sender that has
      // already given up returns 0.
      if (MsgReply(sender, &reply)) ++replies_ok;
    }
    return 0u;
  });
  uint32_t answered = 0;
  for (uint32_t i = 0; i < kMessages; ++i) {
    Message m(i, 0);
    // With a 5 s limit every send should be answered by the receiver with i + 1.
    if (MsgSendTimed(receiver, &m, kBoundMs) == receiver && m.data1 == i + 1) ++answered;
  }
  EXPECT_EQ(answered, kMessages);
  EXPECT_EQ(received, kMessages);

  uint32_t timed_ok = 0;
  for (uint32_t i = 0; i < kMessages; ++i) {
    Message m(i, 0);
    // A limit of 0 or 1 ms makes the receiver's reply race the sender's give-up; the send returns
    // the receiver's id exactly when the reply was accepted.
    if (MsgSendTimed(receiver, &m, i % 2) == receiver) ++timed_ok;
  }
  done = true;
  Message last(0, 0);
  // This long-limit send lets the receiver see done and leave its loop; it fails if the receiver
  // sees done before taking it.
  const uint32_t last_ok = MsgSendTimed(receiver, &last, kBoundMs) ? 1 : 0;
  ASSERT_EQ(ThreadJoin(receiver, kBoundMs), 1u);
  // Each accepted reply matches one successful send: the 1000 long-limit sends, the short-limit
  // ones that succeeded, and possibly the last.
  EXPECT_EQ(timed_ok + kMessages + last_ok, replies_ok.load());
}

TEST_F(ThreadLibTest, SendFailsForUnknownEndedOrSelf) {
  Message m(1, 0);
  EXPECT_EQ(MsgSend(0, &m), 0u);
  EXPECT_EQ(MsgSend(self_, &m), 0u) << "a thread cannot wait for itself";
  const uint32_t ended = Spawn([] { return 3u; });
  ASSERT_EQ(ThreadJoin(ended, kBoundMs), 1u);
  EXPECT_EQ(MsgSend(ended, &m), 0u);
  EXPECT_EQ(MsgSendTimed(ended, &m, 10), 0u);
}

TEST_F(ThreadLibTest, UnregisteredCallerFails) {
  uint32_t results[4] = {7, 7, 7, 7};
  std::thread plain([&] {
    Message m(1, 0);
    // A std::thread not created through the library has no id, so every call fails and ThreadSelf
    // gives 0.
    results[0] = MsgSend(self_, &m);
    results[1] = MsgReceiveTimed(&m, 0);
    results[2] = MsgReply(self_, &m);
    results[3] = ThreadSelf();
  });
  plain.join();
  for (uint32_t r : results) EXPECT_EQ(r, 0u);
}

TEST_F(ThreadLibTest, ReceiverEndingReleasesReplyBlockedSender) {
  const uint32_t receiver = Spawn([] {
    Message buffer;
    MsgReceive(&buffer);
    return 0u;  // ends without replying
  });
  ASSERT_TRUE(ReachesState(receiver, 4));
  Message m(1, 0);
  // The receiver took the message and ended without replying, and its end releases the sender with
  // 0.
  EXPECT_EQ(MsgSend(receiver, &m), 0u);
}

TEST_F(ThreadLibTest, KillReleasesThreeQueuedSenders) {
  Semaphore never;
  const uint32_t receiver = Spawn([&] {
    // ThreadKill runs this hook, which releases the semaphore so the receiver can go on; the hook
    // is cleared before receiving.
    ThreadSetInterrupt([&never] { never.Release(); });
    never.Wait();  // not receiving; the kill's interrupt hook frees it
    ThreadSetInterrupt({});
    Message buffer;
    return MsgReceive(&buffer);  // fails at once: killed
  });
  SendProbe probes[3];
  uint32_t senders[3];
  for (int i = 0; i < 3; ++i) {
    senders[i] = Spawn(probes[i].Body(receiver, i, 0));
    ASSERT_TRUE(ReachesState(senders[i], 3));
  }
  EXPECT_EQ(ThreadKill(receiver), 1u);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(ThreadJoin(senders[i], kBoundMs), 1u);
    // Each of the three queued senders returns 0 once the receiver is killed.
    EXPECT_EQ(probes[i].result, 0u);
  }
  Message m(1, 0);
  EXPECT_EQ(MsgSend(receiver, &m), 0u);
  JoinAll();
}

TEST_F(ThreadLibTest, KillFailsPendingMessageWaits) {
  // A thread blocked in a receive, and one queued at a receiver that never receives.
  std::atomic<uint32_t> receive_result{7}, send_result{7};
  std::atomic<bool> saw_kill{false};
  const uint32_t receiver = Spawn([&] {
    Message buffer;
    receive_result = MsgReceive(&buffer);
    saw_kill = ThreadKillRequested();
    return 0u;
  });
  Semaphore idle_go;
  const uint32_t idle = Spawn([&] { idle_go.WaitTimed(kBoundMs); return 0u; });
  const uint32_t sender = Spawn([&] {
    Message m(1, 0);
    send_result = MsgSend(idle, &m);
    return 0u;
  });
  ASSERT_TRUE(ReachesState(receiver, 4));
  ASSERT_TRUE(ReachesState(sender, 3));
  EXPECT_EQ(ThreadKill(receiver), 1u);
  EXPECT_EQ(ThreadKill(sender), 1u);
  // These are read right after ThreadKill, expecting both blocked calls to have returned 0 by
  // then.
  EXPECT_EQ(receive_result, 0u);
  EXPECT_TRUE(saw_kill);
  EXPECT_EQ(send_result, 0u);
  idle_go.Release();
  EXPECT_EQ(ThreadKill(self_), 0u) << "never on itself";
  JoinAll();
}

// Fault guard -------------------------------------------------------------------------------

__attribute__((no_sanitize("address", "undefined"))) uint32_t DereferenceNull() {
  volatile int* null_pointer = nullptr;
  return static_cast<uint32_t>(*null_pointer);
}

int CountFaultEntries(const test::ScopedMachineRoot& root) {
  std::ifstream log(root / "events.log");
  int count = 0;
  for (std::string line; std::getline(log, line);)
    if (line.find("\tError\tThreadLib\tThread Access Violation Detected::") != std::string::npos) ++count;
  return count;
}

TEST_F(ThreadLibTest, FaultInThreadIsReportedOnceAndProcessGoesOn) {
  const std::function<uint32_t()> faults[] = {
      [] { return DereferenceNull(); },
      []() -> uint32_t { throw std::runtime_error("escaped"); },
  };
  for (size_t i = 0; i < std::size(faults); ++i) {
    SCOPED_TRACE(i);
    test::ScopedMachineRoot root;
    SendProbe probe;
    // Captures i by value; the closure runs the i-th fault after taking the sender's message.
    const uint32_t faulty = Spawn([&, i] {
      Message buffer;
      MsgReceive(&buffer);  // takes a sender, then faults before replying
      return faults[i]();
    });
    ASSERT_TRUE(ReachesState(faulty, 4));
    const uint32_t sender = Spawn(probe.Body(faulty, 1, 0));
    // The faulting thread still joins within the bound, and its pending sender is released with 0.
    ASSERT_EQ(ThreadJoin(faulty, kBoundMs), 1u);
    ASSERT_EQ(ThreadJoin(sender, kBoundMs), 1u);
    EXPECT_EQ(probe.result, 0u) << "the sender is released";
    EXPECT_EQ(ThreadStateOf(faulty), 0u) << "entry gone";
    EXPECT_EQ(CountFaultEntries(root), 1);
  }
  // The guard gives 0 for a fault, and the library still works.
  test::ScopedMachineRoot root;
  // ThreadGuarded returns the function's result, or 0 after a fault, which is logged once.
  EXPECT_EQ(ThreadGuarded([] { return DereferenceNull() + 5; }), 0u);
  EXPECT_EQ(ThreadGuarded([] { return 5u; }), 5u);
  EXPECT_EQ(CountFaultEntries(root), 1);
  SendProbe probe;
  const uint32_t sender = Spawn(probe.Body(self_, 1, 0));
  Message buffer;
  EXPECT_EQ(MsgReceive(&buffer), sender);
  Message reply(1, 0);
  EXPECT_EQ(MsgReply(sender, &reply), 1u);
  JoinAll();
}

TEST(ThreadLibDeathTest, FaultOutsideGuardKeepsDefaultAction) {
  // The death test runs in a child process; the handlers are installed first so the test shows
  // that a fault outside ThreadGuarded still ends the process with SIGSEGV.
  ASSERT_NE(ThreadLibInit(49999), 0u);  // handlers installed
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(DereferenceNull(), ::testing::KilledBySignal(SIGSEGV), "");
}

}  // namespace
}  // namespace corvane
