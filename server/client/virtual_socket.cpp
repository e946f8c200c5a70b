/*
 * Connects out to the given server, then runs the PROXYCALL exchange with the user name as its
 * payload, and logs the outcome either way.
 */
#include "server/client/virtual_socket.h"

#include "runtime/clock.h"
#include "server/client/connect_out.h"
#include "server/client/outbound_exchange.h"
#include "server/client/request_codes.h"
#include "server/client/request_log.h"

namespace corvane {

uint32_t VirtualSocketConnect(const String& user, const String& server_host, Socket* socket, Semaphore* abort,
                              ActivityLog* log, uint16_t server_port) {
  uint32_t result = 0;
  // A null socket or a failed connect skips the exchange and leaves result 0, which is then logged
  // as a failure.
  if (socket != nullptr && ConnectOut(server_host.Text(), server_port, socket, abort))
    result = OutboundExchange(socket, kRequestProxyCall, user.Text(), user.Length());
  LogRequest(log, LogEvent::VIRTUALSOCKETCONNECT, {user, server_host, Clock::Now()}, result == 1);
  return result;
}

}  // namespace corvane
