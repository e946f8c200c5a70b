#include "server/client/watched_connection.h"

#include <algorithm>

namespace corvane {
namespace {

// ⌈numerator / denominator⌉ for non-negative values.
uint32_t CeilDiv(uint32_t numerator, uint32_t denominator) { return (numerator + denominator - 1) / denominator; }

}  // namespace

uint8_t TargetPeriod(uint32_t count) {
  if (count <= 1) return 40;
  if (count >= 21) return 240;
  return static_cast<uint8_t>(10 * (count - 1) + 40);
}

void RescheduleSilent(KeepAliveTiming& timing) {
  timing.check_delay = static_cast<uint8_t>(CeilDiv(timing.interval, 2));
}

void AdaptToAnswer(KeepAliveTiming& timing, uint8_t b, uint8_t target) {
  // The number of checks this answer took, 1..5.
  uint32_t checks = KeepAliveTiming::kTries - std::min(timing.tries, KeepAliveTiming::kTries);
  if (checks == 0) checks = 1;

  uint32_t interval = CeilDiv(checks * timing.interval, 2);
  interval = std::clamp<uint32_t>(interval, 24, 120);
  timing.interval = static_cast<uint8_t>(interval);

  // b >= interval / 2, in halves so that odd intervals compare exactly.
  if (2u * b >= interval) {
    timing.check_delay = static_cast<uint8_t>(CeilDiv(2u * b - interval, 2));
    timing.tries = KeepAliveTiming::kTries;
  } else {
    timing.check_delay = b;
    timing.tries = KeepAliveTiming::kTries - 1;
  }

  // One tenth of the way toward the target, rounded up.
  uint32_t period = timing.period;
  uint32_t stepped = period;
  if (period > target)
    stepped = period - CeilDiv(period - target, 10);
  else if (period < target)
    stepped = period + CeilDiv(target - period, 10);

  timing.period = static_cast<uint8_t>(b == period ? stepped : std::max<uint32_t>(stepped, b));
}

}  // namespace corvane
