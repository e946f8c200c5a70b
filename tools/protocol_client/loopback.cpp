/*
 * Gives simulated clients distinct loopback addresses and finds a free port to run a server on.
 */
#include "tools/protocol_client/loopback.h"

#include "runtime/socket.h"

namespace corvane {

std::string LoopbackAddress(uint32_t n) {
  uint32_t high = n / 254;
  uint32_t low = n % 254 + (n < 254 ? 0 : 1);
  if (n < 254) return "127.0.0." + std::to_string(n == 0 ? 1 : n);
  return "127.0." + std::to_string(high) + "." + std::to_string(low);
}

uint16_t PickFreePort() {
  Socket probe;
  // Binding port 0 lets the system choose the port; 0 comes back when the bind fails. Another
  // process may take the port once the probe is gone.
  if (!probe.Bind(0)) return 0;
  return probe.LocalPort();
}

}  // namespace corvane
