// RendezvousBoard: how one request task finds another that waits for it. A task that waits for
// a peer's request (a sign-on waiting for its client's proxy link, a relayed call waiting for the
// callee's answer) posts itself on the board and gets a token, which its client passes on to the
// peer; the peer's request later presents the token, and the board names the waiting task only
// while that task still waits for exactly that kind of rendezvous.
//
// Tokens are random 32-bit values from the system's generator, never 0 and unique among the
// entries on the board, never a task id: a guessed, stale or forged token reaches no task. An
// entry leaves the board when its Posting is destroyed, that is when the wait ends.
//
// Protocol between the two tasks: the waiter posts, sends the token, then waits on its mailbox
// (MsgReceiveTimed) while the Posting lives; the peer resolves the token and at once sends the
// waiter its message (MsgSend / MsgSendTimed). A peer that resolved just before the wait ended
// finds the waiter no longer receiving: its send stays queued until the waiter's task ends and
// then fails, which the peer reads as "not answered". Each request task waits for at most one
// rendezvous in its life, so such a late message never reaches a later wait.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>

namespace corvane {

enum class RendezvousKind : uint32_t {
  kProxyLink = 1,   // a sign-on waiting for its client's PROXYLINK (the link token)
  kCallAnswer = 2,  // a PROXYCALL waiting for the callee's PROXYANSWER (the call token)
};

class RendezvousBoard {
 public:
  // Draws candidate tokens; the default reads the system's random generator.
  using TokenSource = std::function<uint32_t()>;

  // Candidates drawn before a posting gives up (only a broken source ever needs more than one or
  // two).
  static constexpr int kMaxDraws = 64;

  explicit RendezvousBoard(TokenSource source = {});
  RendezvousBoard(const RendezvousBoard&) = delete;
  RendezvousBoard& operator=(const RendezvousBoard&) = delete;

  // The board every request handler of the process uses. Thread ids are process-wide, so one
  // board serves every server instance of the process.
  static RendezvousBoard& Shared();

  // One entry on the board, withdrawn when the object is destroyed (or Withdraw is called).
  // Movable, not copyable. Owned by the waiting task, on its stack.
  class Posting {
   public:
    Posting() = default;
    Posting(Posting&& other) noexcept;
    Posting& operator=(Posting&& other) noexcept;
    ~Posting() { Withdraw(); }
    Posting(const Posting&) = delete;
    Posting& operator=(const Posting&) = delete;

    // The token to hand to the peer; 0 when nothing is posted.
    uint32_t Token() const { return token_; }
    explicit operator bool() const { return token_ != 0; }
    // Ends the wait early: the token resolves to nothing from now on.
    void Withdraw();

   private:
    friend class RendezvousBoard;
    Posting(RendezvousBoard* board, uint32_t token) : board_(board), token_(token) {}

    RendezvousBoard* board_ = nullptr;
    uint32_t token_ = 0;
  };

  // Posts `task` (default: the calling library thread, ThreadSelf()) as waiting for `kind`. An
  // empty Posting (token 0) when no token could be drawn or the task is 0.
  Posting Post(RendezvousKind kind);
  Posting Post(RendezvousKind kind, uint32_t task);

  // The task that waits for `kind` under `token`, or 0: unknown token, withdrawn entry, or an
  // entry waiting for another kind. Any thread.
  uint32_t Resolve(uint32_t token, RendezvousKind kind) const;

  // Entries on the board (tests, diagnostics).
  size_t Count() const;

 private:
  struct Entry {
    RendezvousKind kind;
    uint32_t task;
  };

  void Remove(uint32_t token);
  static uint32_t SystemToken();

  const TokenSource source_;  // constant after construction

  mutable std::mutex mutex_;
  std::unordered_map<uint32_t, Entry> entries_;  // guarded by mutex_, keyed by token
};

}  // namespace corvane
