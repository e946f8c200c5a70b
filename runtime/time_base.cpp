// TimeBase: the process-wide clock. The state is a small set of atomics published under a
// sequence counter, so readers never block and the real-clock path is one atomic load away from
// std::chrono; the rare writers (tests, start-up) serialise on a mutex.
#include "runtime/time_base.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>

namespace corvane {
namespace {

using SteadyClock = std::chrono::steady_clock;

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count();
}

int64_t WallNs(TimeBase::WallClock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Nominal time since the anchor: the real steady time since then, times the speed.
int64_t Scaled(int64_t real_ns, double speed) {
  return static_cast<int64_t>(static_cast<double>(real_ns) * speed);
}

// The clock's parameters, published as atomics. Readers take a consistent copy with Read();
// writers hold writer_mutex and bracket their stores with two increments of sequence (odd while a
// write is under way).
struct State {
  bool test = false;        // a test clock is set
  double speed = 1.0;       // nominal seconds per real second
  int64_t anchor_ns = 0;    // steady time at the last change
  int64_t wall_ns = 0;      // wall time at the anchor (test clock only)
  int64_t mono_ns = 0;      // nominal monotonic time at the anchor
  int64_t steady_ns = 0;    // steady time sampled inside the read
};

std::mutex writer_mutex;
std::atomic<uint32_t> sequence{0};
std::atomic<bool> test_active{false};
std::atomic<double> speed_value{1.0};
std::atomic<int64_t> anchor_value{0};
std::atomic<int64_t> wall_value{0};
std::atomic<int64_t> mono_value{0};

// The steady time is sampled inside the read, so a reader that saw the old state sampled before
// any writer took its new anchor: nominal monotonic time never goes back across a change.
State Read() {
  State s;
  for (;;) {
    uint32_t before = sequence.load(std::memory_order_acquire);
    if (before & 1u) continue;
    s.test = test_active.load(std::memory_order_relaxed);
    s.speed = speed_value.load(std::memory_order_relaxed);
    s.anchor_ns = anchor_value.load(std::memory_order_relaxed);
    s.wall_ns = wall_value.load(std::memory_order_relaxed);
    s.mono_ns = mono_value.load(std::memory_order_relaxed);
    s.steady_ns = SteadyNs();
    std::atomic_thread_fence(std::memory_order_acquire);
    if (sequence.load(std::memory_order_relaxed) == before) return s;
  }
}

double ValidSpeed(double speed) { return std::isfinite(speed) && speed > 0 ? speed : 1.0; }

// Re-anchors the clock at the present moment so the nominal monotonic time continues without a
// jump, then applies the new parameters. The anchor is sampled only once the sequence is odd.
void Change(bool test, double speed, int64_t wall_ns, bool keep_wall) {
  std::lock_guard<std::mutex> guard(writer_mutex);
  sequence.fetch_add(1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  int64_t now = SteadyNs();
  int64_t old_anchor = anchor_value.load(std::memory_order_relaxed);
  double old_speed = speed_value.load(std::memory_order_relaxed);
  int64_t mono = mono_value.load(std::memory_order_relaxed) + Scaled(now - old_anchor, old_speed);
  test_active.store(test, std::memory_order_relaxed);
  speed_value.store(ValidSpeed(speed), std::memory_order_relaxed);
  anchor_value.store(now, std::memory_order_relaxed);
  wall_value.store(keep_wall ? wall_ns : WallNs(TimeBase::WallClock::now()), std::memory_order_relaxed);
  mono_value.store(mono, std::memory_order_relaxed);
  sequence.fetch_add(1, std::memory_order_release);
}

}  // namespace

TimeBase::WallClock::time_point TimeBase::Now() {
  if (!test_active.load(std::memory_order_acquire)) return WallClock::now();
  State s = Read();
  if (!s.test) return WallClock::now();
  int64_t ns = s.wall_ns + Scaled(s.steady_ns - s.anchor_ns, s.speed);
  return WallClock::time_point(std::chrono::duration_cast<WallClock::duration>(std::chrono::nanoseconds(ns)));
}

std::time_t TimeBase::NowTime() {
  auto since = Now().time_since_epoch();
  return static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(since).count());
}

uint64_t TimeBase::MonotonicMs() {
  State s = Read();
  int64_t ns = s.mono_ns + Scaled(s.steady_ns - s.anchor_ns, s.speed);
  return ns > 0 ? static_cast<uint64_t>(ns / 1000000) : 0;
}

uint32_t TimeBase::RealMs(uint64_t nominal_ms) {
  if (nominal_ms == 0) return 0;
  double real = std::ceil(static_cast<double>(nominal_ms) / Speed());
  if (real < 1) return 1;
  if (real >= static_cast<double>(std::numeric_limits<uint32_t>::max())) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(real);
}

double TimeBase::Speed() { return speed_value.load(std::memory_order_acquire); }

void TimeBase::SetForTest(WallClock::time_point start, double speed) {
  Change(true, speed, WallNs(start), true);
}

void TimeBase::SetSpeedForTest(double speed) { Change(true, speed, 0, false); }

void TimeBase::Reset() { Change(false, 1.0, 0, false); }

void TimeBase::ConfigureFromEnvironment() {
  double speed = 1.0;
  bool have_speed = false;
  if (const char* text = std::getenv("CORVANE_TIME_SPEED"); text && *text) {
    char* end = nullptr;
    double value = std::strtod(text, &end);
    if (end && *end == '\0' && std::isfinite(value) && value > 0) {
      speed = value;
      have_speed = true;
    }
  }
  if (const char* text = std::getenv("CORVANE_TIME_START"); text && *text) {
    char* end = nullptr;
    long long seconds = std::strtoll(text, &end, 10);
    if (end && *end == '\0') {
      SetForTest(WallClock::time_point(std::chrono::seconds(seconds)), speed);
      return;
    }
  }
  if (have_speed) SetSpeedForTest(speed);
}

}  // namespace corvane
