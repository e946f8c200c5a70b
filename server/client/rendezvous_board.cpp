/*
 * Keeps a map from token to waiting task and kind behind one mutex. Post draws a nonzero candidate
 * outside the lock and inserts it only if no entry holds that token. Resolve names a task only for
 * a matching kind. A Posting removes its entry when it is withdrawn, assigned over or destroyed.
 */
#include "server/client/rendezvous_board.h"

#include <sys/random.h>

#include <cerrno>
#include <random>

#include "runtime/thread_lib.h"

namespace corvane {

RendezvousBoard::RendezvousBoard(TokenSource source) : source_(std::move(source)) {}

RendezvousBoard& RendezvousBoard::Shared() {
  static RendezvousBoard board;
  return board;
}

// Reads one word from getrandom, trying up to four times for an interrupted or short read; any
// other error goes straight to std::random_device, whose calls share one function-local mutex.
uint32_t RendezvousBoard::SystemToken() {
  uint32_t value = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    ssize_t got = getrandom(&value, sizeof(value), 0);
    if (got == static_cast<ssize_t>(sizeof(value))) return value;
    if (got < 0 && errno != EINTR) break;
  }
  // No getrandom (very old kernels): the library's non-deterministic source.
  static std::mutex fallback_mutex;
  std::lock_guard<std::mutex> lock(fallback_mutex);
  static std::random_device device;
  return device();
}

RendezvousBoard::Posting RendezvousBoard::Post(RendezvousKind kind) { return Post(kind, ThreadSelf()); }

RendezvousBoard::Posting RendezvousBoard::Post(RendezvousKind kind, uint32_t task) {
  if (task == 0) return Posting();
  for (int draw = 0; draw < kMaxDraws; ++draw) {
    // Drawn outside the lock: the system call may take a moment.
    const uint32_t token = source_ ? source_() : SystemToken();
    // Zero is the empty-Posting token, so such a draw is dropped and still counts against
    // kMaxDraws.
    if (token == 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    // emplace leaves an existing entry alone, so a token that collides with a live posting is
    // never overwritten; the loop draws again.
    if (entries_.emplace(token, Entry{kind, task}).second) return Posting(this, token);
  }
  return Posting();
}

uint32_t RendezvousBoard::Resolve(uint32_t token, RendezvousKind kind) const {
  if (token == 0) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = entries_.find(token);
  if (found == entries_.end() || found->second.kind != kind) return 0;
  return found->second.task;
}

size_t RendezvousBoard::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

void RendezvousBoard::Remove(uint32_t token) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.erase(token);
}

RendezvousBoard::Posting::Posting(Posting&& other) noexcept : board_(other.board_), token_(other.token_) {
  other.board_ = nullptr;
  other.token_ = 0;
}

RendezvousBoard::Posting& RendezvousBoard::Posting::operator=(Posting&& other) noexcept {
  if (this != &other) {
    // The posting being assigned over gives up its own entry first, so that entry does not stay on
    // the board.
    Withdraw();
    board_ = other.board_;
    token_ = other.token_;
    other.board_ = nullptr;
    other.token_ = 0;
  }
  return *this;
}

void RendezvousBoard::Posting::Withdraw() {
  if (board_ != nullptr && token_ != 0) board_->Remove(token_);
  board_ = nullptr;
  token_ = 0;
}

}  // namespace corvane
