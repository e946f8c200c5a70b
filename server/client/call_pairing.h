// CallPairing: the two connections of one relayed call, shared by the PROXYCALL task (the
// caller's side) and the PROXYANSWER task (the answerer's side) from the moment they are paired.
//
// Each connection belongs to its own request task, whose Listener worker closes and deletes it
// when the task returns; but each side's relay also sends to, and may end, the other side's
// connection. The two sides therefore meet twice through this object rather than through their
// mailboxes (a stop fails mailbox operations half-way, which would let one side return while the
// other still uses its connection): Meet before relaying, once both replies are out, so that no
// relayed frame overtakes a reply; Leave after relaying, which returns only when the other side
// has left too. Both connections are ended before a side leaves, which ends the other relay
// promptly; a stop abandons the pairing, which ends both connections and fails the meeting.
//
// Words of the rendezvous messages (Message, thread library):
//   PROXYANSWER -> PROXYCALL   {answering connection, 0}; answered with {caller's connection,
//                              address of a heap std::shared_ptr<CallPairing>}, which the
//                              answering task takes over and deletes; {0, 0} refuses the answer.
//   PROXYCALL -> link task     {1, call token}: send your client a call notice with this token.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "runtime/socket.h"

namespace corvane {

// Rendezvous waits between two request tasks (nominal TimeBase milliseconds).
inline constexpr uint64_t kRendezvousWaitMs = 120000;

// Fixed texts of relayed calls.
inline constexpr const char kCannotFindUserText[] = "Sorry, cannot find the user you requested";
inline constexpr const char kFailToForwardText[] = "Sorry, fail to forward the request";
inline constexpr const char kCallTimeoutText[] = "Sorry, connection timeout";
// The log keyword of the line that ends every relayed call.
inline constexpr const char kEndVirtualSocket[] = "End Virtual Socket";

class CallPairing {
 public:
  // Neither connection is owned.
  CallPairing(Socket* caller, Socket* answerer) : caller_(caller), answerer_(answerer) {}
  CallPairing(const CallPairing&) = delete;
  CallPairing& operator=(const CallPairing&) = delete;

  Socket* Caller() const { return caller_; }
  Socket* Answerer() const { return answerer_; }

  // Shuts both connections down: both clients see the close, and both relays end. Any thread,
  // any number of times.
  void EndBoth();
  // A stop of either task: ends both connections and fails the meeting. Any thread (an
  // interrupt hook); does not block.
  void Abandon();
  // This side's reply is out (`ready`), or this side will not relay (not `ready`). Waits up to
  // `real_ms` for the other side; true when both are ready to relay.
  bool Meet(bool ready, uint32_t real_ms);
  // This side no longer touches either connection; returns when the other side does not either.
  void Leave();

  // The reply words of a PROXYCALL task that pairs with an answer: a heap copy of `pairing` whose
  // address travels in the reply. TakeHandOff adopts it on the answering side (null for 0).
  static uintptr_t HandOff(const std::shared_ptr<CallPairing>& pairing);
  static std::shared_ptr<CallPairing> TakeHandOff(uintptr_t word);

 private:
  Socket* const caller_;    // constant; owned by the PROXYCALL task's worker
  Socket* const answerer_;  // constant; owned by the PROXYANSWER task's worker

  std::mutex mutex_;
  std::condition_variable changed_;
  uint32_t ready_ = 0;   // guarded by mutex_: sides ready to relay
  bool met_ = false;     // guarded by mutex_: both were ready before anything failed
  bool failed_ = false;  // guarded by mutex_: a side will not relay, left, or was stopped
  uint32_t left_ = 0;    // guarded by mutex_: sides that have left
};

}  // namespace corvane
