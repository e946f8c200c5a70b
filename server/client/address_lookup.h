// Where a user can be reached: UserAddress asks this server's directory, QueryRemoteAddress asks
// another server (an IPQUERY sent as a client would send it). Address texts are dotted IPv4,
// "0.0.0.0" for a user behind a proxy or firewall, "" for nobody.
#pragma once

#include <cstdint>

#include "runtime/semaphore.h"
#include "runtime/socket.h"
#include "runtime/string.h"
#include "server/client/network_ports.h"

namespace corvane {

class ActivityLog;
class OnlineDirectory;

// The address of the signed-on user of exactly that name (case-sensitive), or "" when nobody of
// that name is signed on, no copy could be made, or `directory` is null or stopped.
String UserAddress(OnlineDirectory* directory, const String& name);

// Asks the server at `server` (host text), port `port`, for the address of `name`: one connect
// attempt (ConnectOut with `abort`, may be null), then IPQUERY with the name; the address is the
// text after a final status of 1. Any failure (no connection within 60 s, no acknowledgement
// within 30 s, a refused acknowledgement, a final status other than 1, a short read) gives "".
// `socket` is the caller's: it is closed and created afresh, ready for reuse. Logs
// REMOTECLIENTIPQUERY (name, server, address, time text, outcome) when `log` is given.
String QueryRemoteAddress(const String& name, const String& server, Socket* socket, Semaphore* abort,
                          ActivityLog* log, uint16_t port = ServerPort());

}  // namespace corvane
