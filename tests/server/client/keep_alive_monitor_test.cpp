// The keep-alive monitor: its timing rules, its queue, and its behaviour on real loopback
// connections (first byte, adapting to answers, silent, closed and misbehaving clients, stop).
#include "server/client/keep_alive_monitor.h"

#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "runtime/time_base.h"
#include "tests/server/client/client_test_support.h"

namespace corvane {
namespace {

using test::ClientEnd;
using test::Loopback;
using test::RecordingObserver;
using test::WaitFor;

::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new test::ClientEnvironment);

// ---- Rules -------------------------------------------------------------------------------------

TEST(KeepAliveRules, TargetPeriodGrowsWithTheConnectionsUpTo240) {
  const std::map<uint32_t, uint8_t> expected = {{0, 40},   {1, 40},   {2, 50},   {3, 60},
                                                {20, 230}, {21, 240}, {22, 240}, {10000, 240}};
  for (auto [count, period] : expected) EXPECT_EQ(TargetPeriod(count), period) << count << " connections";
}

TEST(KeepAliveRules, InitialTiming) {
  KeepAliveTiming timing;
  EXPECT_EQ(timing.tries, 5u);
  EXPECT_EQ(timing.interval, 60);
  EXPECT_EQ(timing.check_delay, 30);
  EXPECT_EQ(timing.period, 60);
}

TEST(KeepAliveRules, AdaptToAnswers) {
  struct Case {
    const char* what;
    KeepAliveTiming before;  // tries already counted down by the check
    uint8_t answer, target;
    KeepAliveTiming after;
  };
  const Case cases[] = {
      {"echo 60 at the first check", {4, 60, 30, 60}, 60, 40, {5, 30, 45, 58}},
      {"answer 0 at the first check", {4, 60, 30, 60}, 0, 40, {4, 30, 0, 58}},
      {"interval 120, answer at the fifth check", {0, 120, 60, 60}, 60, 40, {5, 120, 0, 58}},
      {"interval 60, answer at the fifth check", {0, 60, 30, 60}, 60, 40, {5, 120, 0, 58}},
      {"interval floor of 24", {4, 24, 12, 40}, 40, 40, {5, 24, 28, 40}},
      {"period climbs toward a larger target", {4, 60, 30, 40}, 40, 240, {5, 30, 25, 60}},
      {"a larger answer than the period wins", {4, 60, 30, 60}, 200, 40, {5, 30, 185, 200}},
      {"a smaller answer than the stepped period", {4, 60, 30, 60}, 50, 40, {5, 30, 35, 58}},
      {"odd interval compared exactly: b equal to half", {4, 49, 25, 60}, 13, 40, {5, 25, 1, 58}},
      {"odd interval compared exactly: b below half", {4, 49, 25, 60}, 12, 40, {4, 25, 12, 58}},
  };
  for (const Case& c : cases) {
    KeepAliveTiming timing = c.before;
    AdaptToAnswer(timing, c.answer, c.target);
    EXPECT_EQ(timing.tries, c.after.tries) << c.what;
    EXPECT_EQ(timing.interval, c.after.interval) << c.what;
    EXPECT_EQ(timing.check_delay, c.after.check_delay) << c.what;
    EXPECT_EQ(timing.period, c.after.period) << c.what;
  }
}

TEST(KeepAliveRules, SilentCheckWaitsHalfTheIntervalRoundedUp) {
  for (auto [interval, delay] : std::vector<std::pair<uint8_t, uint8_t>>{{60, 30}, {25, 13}, {120, 60}}) {
    KeepAliveTiming timing;
    timing.interval = interval;
    RescheduleSilent(timing);
    EXPECT_EQ(timing.check_delay, delay);
  }
}

// ---- Queue -------------------------------------------------------------------------------------

TEST(KeepAliveQueueTest, DueOrderAndNewestFirstAmongEqualTimes) {
  KeepAliveQueue queue;
  std::vector<QueueNode> nodes(5);
  auto id = [&](QueueNode* node) { return static_cast<int>(node - nodes.data()); };
  queue.Insert(&nodes[0], 3);
  queue.Insert(&nodes[1], 1);
  queue.Insert(&nodes[2], 3);  // due with 0, and inserted later: comes first
  queue.Insert(&nodes[3], 0);
  queue.Insert(&nodes[4], 255);
  EXPECT_EQ(queue.Count(), 5u);

  std::vector<std::pair<uint64_t, int>> popped;  // (tick, node)
  for (int ticks = 0; ticks < 300 && !queue.Empty(); ++ticks) {
    while (QueueNode* node = queue.PopDue()) popped.emplace_back(queue.Now(), id(node));
    if (!queue.Empty()) {
      ASSERT_GE(queue.HeadDelay(), 1u);
      queue.Advance();
    }
  }
  const std::vector<std::pair<uint64_t, int>> expected = {{0, 3}, {1, 1}, {3, 2}, {3, 0}, {255, 4}};
  EXPECT_EQ(popped, expected);
}

TEST(KeepAliveQueueTest, RemoveAndHeadDelayAcrossTheWheel) {
  KeepAliveQueue queue;
  QueueNode a, b, c;
  // Move the wheel so that due ticks wrap past slot 255.
  queue.Insert(&a, 200);
  for (int i = 0; i < 200; ++i) queue.Advance();
  ASSERT_EQ(queue.PopDue(), &a);
  queue.Insert(&b, 100);  // slot (300 & 255) = 44, behind the current slot 200
  queue.Insert(&c, 10);
  EXPECT_EQ(queue.HeadDelay(), 10u);
  queue.Remove(&c);
  EXPECT_FALSE(c.queued);
  EXPECT_EQ(queue.HeadDelay(), 100u);
  queue.Remove(&c);  // not queued: nothing happens
  EXPECT_EQ(queue.Count(), 1u);
  queue.Clear();
  EXPECT_TRUE(queue.Empty());
  EXPECT_FALSE(b.queued);
}

// ---- On loopback connections -------------------------------------------------------------------

class KeepAliveMonitorTest : public ::testing::Test {
 protected:
  // A fast clock: one nominal second is 20 ms, so a client has 600 ms between two checks to
  // answer even on a busy machine.
  static constexpr double kFast = 50;

  void TearDown() override {
    monitor_.Stop();
    TimeBase::Reset();
  }

  void Start(double speed = kFast) {
    TimeBase::SetSpeedForTest(speed);
    ASSERT_EQ(monitor_.Start(), 1u);
  }

  struct Client {
    Socket* server;
    ClientEnd* client;
  };
  // A connected pair from 127.0.0.`host`; both ends live until after the monitor has stopped.
  Client Pair(int host = 2) {
    auto [server, client] = loopback_.Connect(host);
    EXPECT_TRUE(server);
    servers_.push_back(std::move(server));
    clients_.push_back(std::move(client));
    return {servers_.back().get(), clients_.back().get()};
  }
  // A watched connection with `observer_` subscribed.
  Client Watched(int host = 2) {
    Client c = Pair(host);
    EXPECT_EQ(monitor_.Watch(c.server), 1u);
    EXPECT_EQ(monitor_.Subscribe(&observer_, c.server), 1u);
    return c;
  }

  KeepAliveTiming Timing(Socket* connection) {
    KeepAliveTiming timing;
    timing.tries = 99;  // marks "not watched"
    monitor_.TimingOf(connection, &timing);
    return timing;
  }

  // Bytes waiting on the server side of a connection.
  static int Waiting(Socket* connection) {
    int bytes = -1;
    ioctl(connection->Handle(), FIONREAD, &bytes);
    return bytes;
  }

  Loopback loopback_;
  std::vector<std::unique_ptr<Socket>> servers_;
  std::vector<std::unique_ptr<ClientEnd>> clients_;
  RecordingObserver observer_;
  KeepAliveMonitor monitor_;
};

// The one real-time check: the first keep-alive byte is the initial period, 60, within about a
// second of the watch.
TEST_F(KeepAliveMonitorTest, FirstKeepAliveIs60WithinAboutASecond) {
  Start(1);
  Client c = Watched();
  EXPECT_EQ(c.client->ReadByte(2500), 60);
}

TEST_F(KeepAliveMonitorTest, EchoOfTheFirstByteAdaptsAtTheFirstCheck) {
  Start();
  Client c = Watched();
  ASSERT_EQ(c.client->ReadByte(5000), 60);
  ASSERT_TRUE(c.client->Write({60}));
  ASSERT_TRUE(WaitFor([&] { return Timing(c.server).interval == 30; }));
  KeepAliveTiming timing = Timing(c.server);
  EXPECT_EQ(timing.tries, 5u);
  EXPECT_EQ(timing.check_delay, 45);
  EXPECT_EQ(timing.period, 58);
  // The next keep-alive carries the new period.
  EXPECT_EQ(c.client->ReadByte(5000), 58);
}

TEST_F(KeepAliveMonitorTest, AnswerZeroChecksAgainAtOnce) {
  Start();
  Client c = Watched();
  ASSERT_EQ(c.client->ReadByte(5000), 60);
  ASSERT_TRUE(c.client->Write({0}));
  // Check delay 0 and tries 4: the next check follows at once and finds nothing (tries 3), after
  // which the client gets half the new interval.
  ASSERT_TRUE(WaitFor([&] { return Timing(c.server).tries == 3; }));
  KeepAliveTiming timing = Timing(c.server);
  EXPECT_EQ(timing.interval, 30);
  EXPECT_EQ(timing.check_delay, 15);
  EXPECT_EQ(timing.period, 58);
  EXPECT_EQ(observer_.Count(), 0u);
}

TEST_F(KeepAliveMonitorTest, AnswerFoundAtTheFifthCheckGivesInterval120) {
  Start();
  Client c = Watched();
  // Silent through four checks, then one answer before the fifth.
  ASSERT_TRUE(WaitFor([&] { return Timing(c.server).tries == 1; }));
  ASSERT_TRUE(c.client->Write({60}));
  ASSERT_TRUE(WaitFor([&] { return Timing(c.server).interval == 120; }));
  EXPECT_EQ(observer_.Count(), 0u);
  EXPECT_EQ(monitor_.WatchedCount(), 1u);
}

TEST_F(KeepAliveMonitorTest, SilentClientIsDroppedAfterItsFifthEmptyCheck) {
  Start();
  Client c = Watched();
  uint64_t watched_at = TimeBase::MonotonicMs();
  uint64_t dropped_at = 0;
  observer_.on_update = [&](Observable*, uintptr_t) { dropped_at = TimeBase::MonotonicMs(); };

  std::vector<uint32_t> tries_seen;
  ASSERT_TRUE(WaitFor([&] {
    uint32_t tries = Timing(c.server).tries;
    if (tries_seen.empty() || tries_seen.back() != tries) tries_seen.push_back(tries);
    return observer_.Count() == 1;
  }));
  // Five checks at 30, 60, 90, 120 and 150 seconds, each taking one try, the last one dropping
  // it (tries 0 may show for a moment while the drop is on its way).
  std::erase(tries_seen, 0u);
  ASSERT_GE(tries_seen.size(), 2u);
  EXPECT_EQ(tries_seen.front(), 5u);
  EXPECT_EQ(tries_seen.back(), 99u);
  EXPECT_TRUE(std::is_sorted(tries_seen.rbegin() + 1, tries_seen.rend())) << "tries only go down";
  EXPECT_GE(dropped_at - watched_at, 148000u);
  auto calls = observer_.Calls();
  EXPECT_EQ(calls[0].argument, reinterpret_cast<uintptr_t>(c.server));
  EXPECT_EQ(monitor_.WatchedCount(), 0u);
  // The monitor does not own the connection: it is still open.
  EXPECT_TRUE(c.server->IsValid());
  monitor_.Stop();  // before what the observer writes to goes
}

// Clients that end their side are found by the prober within about a second, on the real clock,
// long before any check (the first comes after 30 seconds): tries are still untouched.
TEST_F(KeepAliveMonitorTest, ProberDropsClientsThatClose) {
  Start(1);
  struct Ending {
    const char* what;
    void (ClientEnd::*end)();
  };
  const Ending endings[] = {{"close", &ClientEnd::Close}, {"reset", &ClientEnd::Abort}, {"half-close", &ClientEnd::HalfClose}};
  std::map<Observable*, uint32_t> tries_at_drop;
  observer_.on_update = [&](Observable* entry, uintptr_t) {
    tries_at_drop[entry] = static_cast<WatchedConnection*>(entry)->timing.tries;
  };
  std::vector<Client> clients;
  for ([[maybe_unused]] const Ending& e : endings) {
    clients.push_back(Watched());
    ASSERT_EQ(clients.back().client->ReadByte(2500), 60) << e.what;
  }
  Watched();  // one that stays
  for (size_t i = 0; i < clients.size(); ++i) (clients[i].client->*endings[i].end)();

  ASSERT_TRUE(WaitFor([&] { return observer_.Count() == clients.size(); }, std::chrono::seconds(10)));
  for (auto [entry, tries] : tries_at_drop) EXPECT_EQ(tries, 5u);
  EXPECT_EQ(monitor_.WatchedCount(), 1u);
  monitor_.Stop();  // before what the observer writes to goes
}

// A half-close after an answer: the waiting answer keeps the client alive until the check has
// read it; then the prober finds the peer gone.
TEST_F(KeepAliveMonitorTest, HalfCloseAfterAnAnswerIsDroppedOnceTheAnswerIsRead) {
  Start();
  Client c = Watched();
  uint8_t interval_at_drop = 0;
  observer_.on_update = [&](Observable* entry, uintptr_t) {
    interval_at_drop = static_cast<WatchedConnection*>(entry)->timing.interval;
  };
  ASSERT_EQ(c.client->ReadByte(5000), 60);
  ASSERT_TRUE(c.client->Write({60}));
  c.client->HalfClose();
  ASSERT_TRUE(WaitFor([&] { return observer_.Count() == 1; }));
  EXPECT_EQ(interval_at_drop, 30);  // dropped only after the first check adapted to the answer
  monitor_.Stop();  // before what the observer writes to goes
}

// Answers out of turn and in bursts are read one per check and adapted to in turn.
TEST_F(KeepAliveMonitorTest, BurstOfAnswersIsReadOneByteAtEachCheck) {
  Start();
  Client c = Watched();
  ASSERT_TRUE(c.client->Write({60, 60, 60, 60, 60, 60, 60, 60}));
  ASSERT_TRUE(WaitFor([&] { return Waiting(c.server) == 7; }));
  KeepAliveTiming first = Timing(c.server);
  EXPECT_EQ(first.interval, 30);
  EXPECT_EQ(first.check_delay, 45);
  ASSERT_TRUE(WaitFor([&] { return Waiting(c.server) == 6; }));
  KeepAliveTiming second = Timing(c.server);
  // One check: interval ⌈30 / 2⌉ = 15, raised to 24; 60 >= 12: delay ⌈60 - 12⌉ = 48; 60 is not
  // the period 58, so the period becomes max(56, 60).
  EXPECT_EQ(second.interval, 24);
  EXPECT_EQ(second.check_delay, 48);
  EXPECT_EQ(second.period, 60);
  EXPECT_EQ(observer_.Count(), 0u);
}

// A connection that cannot take a byte at once is given up; the other clients are served on time.
TEST_F(KeepAliveMonitorTest, ConnectionThatCannotTakeAByteIsDroppedWithoutHoldingOthersUp) {
  Start(1);
  Client stuck = Pair(3);
  // The client never reads: fill its receive buffer and the server's send buffer.
  std::vector<uint8_t> block(65536, 1);
  for (int i = 0; i < 10000; ++i) {
    if (::send(stuck.server->Handle(), block.data(), block.size(), MSG_DONTWAIT | MSG_NOSIGNAL) <= 0) break;
  }
  // The first keep-alive goes out at once, so the drop may come before a subscription would.
  ASSERT_EQ(monitor_.Watch(stuck.server), 1u);
  Client healthy = Pair(4);
  ASSERT_EQ(monitor_.Watch(healthy.server), 1u);

  EXPECT_EQ(healthy.client->ReadByte(2500), 60);
  ASSERT_TRUE(WaitFor([&] { return monitor_.WatchedCount() == 1; }, std::chrono::seconds(5)));
  KeepAliveTiming timing;
  EXPECT_FALSE(monitor_.TimingOf(stuck.server, &timing));
  EXPECT_TRUE(monitor_.TimingOf(healthy.server, &timing));
}

TEST_F(KeepAliveMonitorTest, TargetPeriodFollowsTheNumberOfConnections) {
  Start();
  std::vector<Client> clients;
  std::map<size_t, uint8_t> seen;
  for (int i = 0; i < 21; ++i) {
    clients.push_back(Watched(2 + i));
    seen[clients.size()] = monitor_.CurrentTargetPeriod();
  }
  EXPECT_EQ(seen[1], 40);
  EXPECT_EQ(seen[2], 50);
  EXPECT_EQ(seen[21], 240);
  EXPECT_EQ(monitor_.Unwatch(clients.back().server), 1u);
  EXPECT_EQ(monitor_.CurrentTargetPeriod(), 230);
  // Unwatch tells the subscribers too, with the connection.
  ASSERT_EQ(observer_.Count(), 1u);
  EXPECT_EQ(observer_.Calls()[0].argument, reinterpret_cast<uintptr_t>(clients.back().server));
}

TEST_F(KeepAliveMonitorTest, UnknownConnectionsAndCodes) {
  Start();
  Client c = Pair();
  EXPECT_EQ(monitor_.Unwatch(c.server), 0u);
  EXPECT_EQ(monitor_.Subscribe(&observer_, c.server), 0u);
  EXPECT_EQ(monitor_.Unsubscribe(&observer_, c.server), 0u);
  EXPECT_EQ(monitor_.Watch(nullptr), 0u);
  EXPECT_EQ(monitor_.Send({102}), 0u);
  EXPECT_EQ(monitor_.Send({999, 1, 2}), 0u);
}

// Watched twice, the connection has two entries; after one is unwatched the other is still
// probed and dropped when the client goes.
TEST_F(KeepAliveMonitorTest, SecondEntryOfAConnectionIsStillProbed) {
  Start();
  Client c = Watched();
  ASSERT_EQ(monitor_.Watch(c.server), 1u);
  EXPECT_EQ(monitor_.WatchedCount(), 2u);
  ASSERT_EQ(monitor_.Unsubscribe(&observer_, c.server), 1u);
  ASSERT_EQ(monitor_.Unwatch(c.server), 1u);
  ASSERT_EQ(monitor_.Subscribe(&observer_, c.server), 1u);
  c.client->Close();
  ASSERT_TRUE(WaitFor([&] { return observer_.Count() == 1; }));
  EXPECT_EQ(monitor_.WatchedCount(), 0u);
}

TEST_F(KeepAliveMonitorTest, UnsubscribedObserverHearsNothing) {
  Start();
  Client c = Watched();
  EXPECT_EQ(monitor_.Unsubscribe(&observer_, c.server), 1u);
  EXPECT_EQ(monitor_.Unwatch(c.server), 1u);
  EXPECT_EQ(observer_.Count(), 0u);
}

TEST_F(KeepAliveMonitorTest, StopResetsEveryConnectionAndTellsItsSubscribers) {
  Start();
  Client a = Watched(2);
  Client b = Watched(3);
  ASSERT_EQ(a.client->ReadByte(5000), 60);
  ASSERT_EQ(monitor_.Stop(), 1u);
  auto calls = observer_.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].argument, reinterpret_cast<uintptr_t>(a.server));
  EXPECT_EQ(calls[1].argument, reinterpret_cast<uintptr_t>(b.server));
  EXPECT_TRUE(a.client->SeesClose(2000));
  EXPECT_TRUE(b.client->SeesClose(2000));
  // Stopped: messages are refused; a new start serves again.
  EXPECT_EQ(monitor_.Watch(a.server), 0u);
  ASSERT_EQ(monitor_.Start(), 1u);
  Client c = Watched(4);
  EXPECT_EQ(c.client->ReadByte(5000), 60);
}

TEST_F(KeepAliveMonitorTest, StopWithoutConnectionsIsPrompt) {
  Start(1);
  Client c = Watched();
  EXPECT_EQ(monitor_.Unwatch(c.server), 1u);
  // The workers sleep on their wake-up semaphores; the stop wakes them.
  EXPECT_EQ(monitor_.Stop(), 1u);
}

}  // namespace
}  // namespace corvane
