// TimeBase: the one time source of the server's timed behaviour (rendezvous waits, keep-alive
// periods, the scheduler's minute ticks, date and time texts). Production runs on the real clock;
// tests may start it at a chosen wall time and run it faster, so that waits of minutes take
// milliseconds. Nominal durations are converted to real waits with RealMs.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>

namespace corvane {

class TimeBase {
 public:
  using WallClock = std::chrono::system_clock;

  // The current wall time (shifted and sped up while a test clock is set).
  static WallClock::time_point Now();
  // Now() as time_t, for localtime_r.
  static std::time_t NowTime();
  // Nominal milliseconds elapsed since an arbitrary start; monotonic.
  static uint64_t MonotonicMs();
  // Real milliseconds to wait for `nominal_ms` of this clock (at least 1 when nominal_ms > 0).
  static uint32_t RealMs(uint64_t nominal_ms);
  // The speed factor, 1 for the real clock.
  static double Speed();

  // Test clock: wall time continues from `start`, running `speed` times faster than real time.
  static void SetForTest(WallClock::time_point start, double speed);
  // Only speeds time up; wall time stays the real one at the moment of the call.
  static void SetSpeedForTest(double speed);
  // Back to the real clock.
  static void Reset();
  // Reads CORVANE_TIME_SPEED (a factor) and CORVANE_TIME_START (seconds since the epoch) when
  // present; used by test runs of the real programs. Does nothing when they are unset.
  static void ConfigureFromEnvironment();
};

}  // namespace corvane
