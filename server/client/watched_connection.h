// WatchedConnection: the keep-alive monitor's entry for one sign-on connection, and the rules that
// set its timing. Its observers are the connection's subscribers; they are told (with the
// connection as argument) when the monitor gives the connection up.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/observable.h"
#include "server/client/keep_alive_queue.h"

namespace corvane {

class Socket;

// The timing state of one entry, in seconds.
struct KeepAliveTiming {
  static constexpr uint32_t kTries = 5;
  static constexpr uint8_t kInterval = 60;
  static constexpr uint8_t kPeriod = 60;

  uint32_t tries = kTries;     // checks left before the client counts as silent
  uint8_t interval = kInterval;  // running estimate of the client's answer time
  uint8_t check_delay = kInterval - (kInterval + 1) / 2;  // 30: delay until the next answer check
  uint8_t period = kPeriod;    // keep-alive period; also the value of every keep-alive byte
};

// Target keep-alive period for `count` watched connections: 40 for none or one, then 10 more per
// connection, at most 240.
uint8_t TargetPeriod(uint32_t count);

// The check found nothing waiting (tries already counted down): the next check comes after
// half the interval, rounded up.
void RescheduleSilent(KeepAliveTiming& timing);

// Adapts the timing to an answer byte `b` read at a check (tries already counted down), with the
// monitor's current target period.
void AdaptToAnswer(KeepAliveTiming& timing, uint8_t b, uint8_t target);

class WatchedConnection : public Observable {
 public:
  WatchedConnection(Socket* connection, uint64_t serial)
      : connection_(connection), serial_(serial) {
    send_node.entry = this;
    check_node.entry = this;
  }

  Socket* Connection() const { return connection_; }  // not owned
  uint64_t Serial() const { return serial_; }

  // Members below follow the monitor's lock of three units: the sender uses send_node and reads
  // period under its unit; the checker uses check_node and timing under its unit (period is
  // atomic because the two run at once); Watch, Unwatch and Drop hold all three units.
  KeepAliveTiming timing;
  std::atomic<uint8_t> period{KeepAliveTiming::kPeriod};  // mirror of timing.period for the sender
  QueueNode send_node;
  QueueNode check_node;

  // The monitor's entry list (order of addition) and its chain of entries of the same connection;
  // changed only under all three units.
  WatchedConnection* previous = nullptr;
  WatchedConnection* next = nullptr;
  WatchedConnection* next_same_connection = nullptr;
  bool probed = false;  // it stands for its descriptor in the prober's set

 private:
  Socket* const connection_;
  const uint64_t serial_;  // tells a recycled address from the entry a Drop was meant for
};

}  // namespace corvane
