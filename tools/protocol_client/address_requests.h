// The two address queries as a client program sends them, each on a connection of its own:
// IPQUERY (the address of a signed-on user) and PROXYIPQUERY (this client's own address as the
// server sees it).
#pragma once

#include <cstdint>
#include <string>

#include "tools/protocol_client/request_outcome.h"

namespace corvane {

struct ServerEndpoint {
  std::string host = "127.0.0.1";
  uint16_t port = 0;
  std::string local_address;  // the address to bind before connecting; "" for any
  int timeout_ms = 10000;     // for each read (real time)
};

// IPQUERY with `name` as the payload (an empty name sends a header length of 0). On success the
// text is the user's address ("0.0.0.0" behind a proxy); status 0 with an empty text when nobody
// of that name is signed on.
RequestOutcome QueryUserAddress(const ServerEndpoint& server, const std::string& name);

// PROXYIPQUERY without a payload: the text is this client's address as the server sees it.
RequestOutcome QueryOwnAddress(const ServerEndpoint& server);

}  // namespace corvane
