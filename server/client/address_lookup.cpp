/*
 * Resolves a user name to an address, either from this server's own directory or by an IPQUERY
 * exchange with another server. Only the remote query is logged, whichever way it ends.
 */
#include "server/client/address_lookup.h"

#include <memory>

#include "runtime/clock.h"
#include "server/client/connect_out.h"
#include "server/client/online_directory.h"
#include "server/client/online_user.h"
#include "server/client/outbound_exchange.h"
#include "server/client/request_codes.h"
#include "server/client/request_log.h"

namespace corvane {

String UserAddress(OnlineDirectory* directory, const String& name) {
  if (directory == nullptr) return String();
  std::unique_ptr<Record> user = directory->FindUser(name);
  // Null: no copy could be made; no fields: nobody of that name is on.
  if (!user || user->FieldCount() == 0) return String();
  return OnlineUser(*user).Address();
}

String QueryRemoteAddress(const String& name, const String& server, Socket* socket, Semaphore* abort,
                          ActivityLog* log, uint16_t port) {
  String address;
  bool found = false;
  if (ConnectOut(server.Text(), port, socket, abort)) {
    found = OutboundExchange(socket, kRequestIpQuery, name.Text(), name.Length(), nullptr, &address) == 1;
  }
  // Whatever the exchange left in `address` is discarded when it did not end with status 1, so
  // every failure gives the empty text.
  if (!found) address = String();
  // Ready for the caller's next use.
  socket->Close();
  socket->Create();
  // Logged for both outcomes; `found` records which one it was, and the empty address of a failure
  // is logged as is.
  LogRequest(log, LogEvent::REMOTECLIENTIPQUERY, {name, server, address, Clock::Now()}, found);
  return address;
}

}  // namespace corvane
