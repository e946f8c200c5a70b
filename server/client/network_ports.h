// The TCP ports of the protocol: servers listen on the server port ($CORVANE_SERVER_PORT,
// default 5000); client programs take pushed frames on the client port ($CORVANE_CLIENT_PORT,
// default 5001). A value that is not a port number 1..65535 gives the default.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace corvane {

inline constexpr uint16_t kDefaultServerPort = 5000;
inline constexpr uint16_t kDefaultClientPort = 5001;

inline uint16_t PortFromEnvironment(const char* name, uint16_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < 1 || value > 65535) return fallback;
  return static_cast<uint16_t>(value);
}

inline uint16_t ServerPort() { return PortFromEnvironment("CORVANE_SERVER_PORT", kDefaultServerPort); }
inline uint16_t ClientPort() { return PortFromEnvironment("CORVANE_CLIENT_PORT", kDefaultClientPort); }

}  // namespace corvane
