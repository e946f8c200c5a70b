// The address queries: IPQUERY (1002), the address of a signed-on user, asked by clients and by
// other servers; PROXYIPQUERY (1010), the requester's own address as this server sees it, which
// tells a client whether a proxy or address translation stands between. Each is one request on
// its own connection: read, answer, wait for the client to close.
#include "runtime/clock.h"
#include "server/client/address_lookup.h"
#include "server/client/frame_header.h"
#include "server/client/payload.h"
#include "server/client/request_handler.h"
#include "server/client/request_log.h"
#include "server/client/sign_on_handler.h"
#include "server/client/wire_texts.h"

namespace corvane {
namespace {

String RequesterAddress(Socket* connection) {
  String address = connection->PeerAddressText();
  if (address.Length() > kMaxAddressText) address = String(address.Text(), kMaxAddressText);
  return address;
}

}  // namespace

uint32_t RequestHandler::IpQuery(Socket* connection, FrameHeader* header) {
  String name;
  uint32_t status = kStatusFailure;
  String text;
  if (header->length != 0) {
    Payload payload;
    switch (payload.Receive(connection, header->length)) {
      case Payload::Outcome::kNoMemory:
        text = kMemoryText;
        break;
      case Payload::Outcome::kReceiveFailed:
        LogRequest(services_.activity_log, LogEvent::IPQUERY,
                   {name, RequesterAddress(connection), Clock::Now()}, false);
        return 0;
      case Payload::Outcome::kReceived:
        // The whole payload is the name.
        payload.Bytes(0, payload.Size(), &name);
        break;
    }
  }
  const String requester = RequesterAddress(connection);
  if (!name.Empty()) {
    text = UserAddress(services_.directory, name);
    if (!text.Empty()) status = kStatusSuccess;
  }
  const bool sent = SendReply(connection, header->stamp, status, text) == 1;
  if (sent) connection->WaitClose();
  const bool success = sent && status == kStatusSuccess;
  LogRequest(services_.activity_log, LogEvent::IPQUERY, {name, requester, Clock::Now()}, success);
  return success ? 1 : 0;
}

uint32_t RequestHandler::ProxyIpQuery(Socket* connection, FrameHeader* header) {
  // The payload, if any, is not read.
  const String requester = RequesterAddress(connection);
  const bool sent = SendReply(connection, header->stamp, kStatusSuccess, requester) == 1;
  if (sent) connection->WaitClose();
  LogRequest(services_.activity_log, LogEvent::PROXYIPQUERY, {requester, Clock::Now()}, sent);
  return sent ? 1 : 0;
}

}  // namespace corvane
