// KeepAliveMonitor: keeps every sign-on connection alive and notices when its client is gone.
//
// A Daemon with three threads of its own. The sender sends each watched connection one byte, its
// current period in seconds, every period; the checker reads the client's one-byte answers and
// adapts the period and the check times to them; the prober looks every second for connections
// whose peer has closed. A connection whose send fails, whose peer is gone or that stays silent
// for five checks is dropped: its subscribers (the online directory) are told, with the connection
// as argument, and sign the user off. The monitor never owns a connection, and never blocks on
// one client: sends and reads are zero-wait, and the prober asks the kernel once a second which
// connections' peers have closed or failed (an epoll set), so its cost follows the connections
// that end rather than all connections.
//
// Timing is in whole nominal seconds of TimeBase (tests run it faster).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "runtime/observable.h"
#include "runtime/semaphore.h"
#include "runtime/thread_lib.h"
#include "server/client/keep_alive_queue.h"
#include "server/client/watched_connection.h"
#include "server/core/daemon.h"

namespace corvane {

class Socket;

class KeepAliveMonitor : public Daemon {
 public:
  enum Code : Word {
    kWatch = 100,        // connection → 1, or 0 when no entry can be made
    kUnwatch = 101,      // connection → 1 when its entry was found and removed
    kDrop = 103,         // entry [, serial] → 1; sent by the monitor's own threads
    kSubscribe = 104,    // observer, connection → 1 when found and attached
    kUnsubscribe = 105,  // observer, connection → 1 when found and detached
  };

  KeepAliveMonitor() = default;
  ~KeepAliveMonitor() override;

  // Typed wrappers. The connection stays owned by the caller; it must stay alive until it is
  // unwatched or its subscribers have been told it was dropped.
  uint32_t Watch(Socket* connection) { return static_cast<uint32_t>(Send({kWatch, Addr(connection)})); }
  uint32_t Unwatch(Socket* connection) { return static_cast<uint32_t>(Send({kUnwatch, Addr(connection)})); }
  uint32_t Subscribe(Observer* observer, Socket* connection) {
    return static_cast<uint32_t>(Send({kSubscribe, Addr(observer), Addr(connection)}));
  }
  uint32_t Unsubscribe(Observer* observer, Socket* connection) {
    return static_cast<uint32_t>(Send({kUnsubscribe, Addr(observer), Addr(connection)}));
  }

  // Inspection (tests, benchmarks), while running.
  uint8_t CurrentTargetPeriod() const { return target_period_.load(); }
  uint32_t WatchedCount();
  // The timing of the first entry watching `connection`, read under the whole lock; false when
  // there is none.
  bool TimingOf(Socket* connection, KeepAliveTiming* timing);

 protected:
  Word Handle(uint32_t sender, uint32_t count, const Word* words) override;
  uint32_t OnStart() override;
  uint32_t OnStop() override;

 private:
  template <typename T>
  static Word Addr(T* pointer) { return reinterpret_cast<Word>(pointer); }

  // Handlers, on the daemon's thread.
  uint32_t DoWatch(Socket* connection);
  uint32_t DoUnwatch(Socket* connection);
  uint32_t DoDrop(WatchedConnection* entry, uint64_t serial, bool check_serial);
  uint32_t DoSubscribe(Observer* observer, Socket* connection, bool attach);

  // Entry bookkeeping; the caller holds all three units. Link fails only when the connection
  // cannot join the prober's set.
  uint32_t Link(WatchedConnection* entry);
  void Unlink(WatchedConnection* entry);
  WatchedConnection* FindFirst(Socket* connection) const;  // any unit
  // Tells the subscribers that the entry's connection is given up, and destroys the entry.
  static void NotifyAndDestroy(WatchedConnection* entry);

  void TakeAll();
  void ReleaseAll();

  // The worker threads.
  static uint32_t SenderFunc(void* monitor);
  static uint32_t CheckerFunc(void* monitor);
  static uint32_t ProberFunc(void* monitor);
  enum class QueueRole { kSender, kChecker };
  uint32_t RunQueue(QueueRole role);
  uint32_t RunProber();
  void SendOne(WatchedConnection* entry);   // sender, under its unit
  void CheckOne(WatchedConnection* entry);  // checker, under its unit
  // Asks the daemon's thread to drop the entry; the caller holds no unit. Gives up when the
  // monitor stops meanwhile (the stop then handles the entry).
  void RequestDrop(Word* words, WatchedConnection* entry, uint64_t serial);
  // Receives the stop message a worker answers as it leaves its loop (unless it already has it).
  static void AnswerStop(Message* buffer, uint32_t sender);
  void StopThreads();

  // Constant while running.
  uint32_t prober_ = 0;
  uint32_t sender_ = 0;
  uint32_t checker_ = 0;

  std::atomic<bool> stop_{false};
  // Written under all three units, read by the checker under its unit.
  std::atomic<uint8_t> target_period_{40};

  // The lock: 3 units, created at start. Each worker, Subscribe and Unsubscribe take one unit;
  // Watch, Unwatch and Drop take all three.
  std::unique_ptr<Semaphore> lock_;
  std::mutex exclusive_mutex_;  // held while taking all three units, never while holding them
  Semaphore sender_wake_{0, 1};
  Semaphore checker_wake_{0, 1};
  Semaphore prober_wake_{0, 1};

  KeepAliveQueue send_queue_;   // guarded by the sender's unit, or all three units
  KeepAliveQueue check_queue_;  // guarded by the checker's unit, or all three units
  // Nominal start (TimeBase::MonotonicMs) of each queue's current tick; touched only by its worker.
  uint64_t send_tick_ms_ = 0;
  uint64_t check_tick_ms_ = 0;

  // All entries in order of addition, the first entry of each connection, and the entries by
  // serial. Changed under all three units, read under one.
  WatchedConnection* head_ = nullptr;
  WatchedConnection* tail_ = nullptr;
  std::atomic<uint32_t> count_{0};
  std::unordered_map<Socket*, WatchedConnection*> by_connection_;
  std::unordered_map<uint64_t, WatchedConnection*> by_serial_;
  // The prober's epoll set: each watched descriptor once, for peer close and errors only, with
  // the first entry of its connection as data. Created at start; changed under all three units,
  // waited on by the prober under one.
  int epoll_ = -1;
  uint64_t next_serial_ = 1;  // daemon's thread only

  // Each worker's Drop request words. They outlive every send, because a send that timed out may
  // still be read by the daemon's thread; each array is written only by its worker.
  Word sender_drop_[3] = {};
  Word checker_drop_[3] = {};
  Word prober_drop_[3] = {};
};

}  // namespace corvane
