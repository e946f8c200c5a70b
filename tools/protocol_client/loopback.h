// Loopback helpers for simulated clients: each client has its own 127.0.0.N.
#pragma once

#include <cstdint>
#include <string>

namespace corvane {

// "127.0.0.N" for n 1..254; larger n continue in 127.0.N/254.(N%254+1) so thousands of clients
// still get distinct addresses.
std::string LoopbackAddress(uint32_t n);
// A port that is free on every local address at the moment of the call (bound and released).
uint16_t PickFreePort();

}  // namespace corvane
