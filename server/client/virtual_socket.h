// VirtualSocketConnect: how the server reaches a user behind a proxy or firewall for its own
// deliveries. It asks a server (itself, or the user's home server) for a relayed call to the user
// (PROXYCALL); once that server has paired the call with the user's answer, every frame written
// to the socket reaches the user's client and every frame the client sends comes back, so the
// caller runs its OutboundExchange over it exactly as over a direct connection to the client port.
#pragma once

#include <cstdint>

#include "runtime/semaphore.h"
#include "runtime/socket.h"
#include "runtime/string.h"
#include "server/client/network_ports.h"

namespace corvane {

class ActivityLog;

// Connects `socket` (created, not connected) to `server_host` at `server_port` (one try; `abort`
// may be null) and runs the PROXYCALL exchange with `user` as the payload. Logs
// VIRTUALSOCKETCONNECT (user, server host, time, outcome) when `log` is given. 1 when the socket
// now leads to the user's client.
uint32_t VirtualSocketConnect(const String& user, const String& server_host, Socket* socket, Semaphore* abort,
                              ActivityLog* log, uint16_t server_port = ServerPort());

}  // namespace corvane
