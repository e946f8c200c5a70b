// PROXYLINK (1009): the long-lived second connection of a client behind a proxy or firewall.
//
// The payload is the link token that the client's sign-on sent it. The token names the sign-on
// task only while that task waits for its link (RendezvousBoard, kind kProxyLink); the link task
// announces itself with {0, 0}, and the sign-on's answer makes it the user's link task. From then
// on the task waits on its mailbox: {1, call token} from a PROXYCALL task becomes a call notice
// {link stamp, 1011, 4} + token on the link, and {0, 0} from the OnlineDirectory (the user has
// left) or from a sign-on that failed after pairing ends the link.
#include <cstdint>

#include "runtime/clock.h"
#include "runtime/thread_lib.h"
#include "server/client/payload.h"
#include "server/client/rendezvous_board.h"
#include "server/client/request_codes.h"
#include "server/client/request_handler.h"
#include "server/client/request_log.h"
#include "server/core/service_options.h"

namespace corvane {

namespace {

inline constexpr const char kLinkConnect[] = "Connect";
inline constexpr const char kLinkDisconnect[] = "Disconnect";

// Serves call notices until the link ends. 1 when it was told to end, 0 when a notice could not
// be sent (or the task is being stopped).
uint32_t ServeLink(Socket* link, uint32_t stamp) {
  for (;;) {
    Message message;
    const uint32_t sender = MsgReceive(&message);
    if (sender == 0) return 0;  // the server is stopping
    Message answer(message.data1, message.data2);
    MsgReply(sender, &answer);
    if (message.data1 == 0) {
      link->Close();
      return 1;
    }
    uint8_t token[4];
    FrameHeader::PutWord(token, static_cast<uint32_t>(message.data2));
    if (!SendFrame(link, FrameHeader{stamp, kRequestProxyCall, sizeof(token)}, token, sizeof(token))) return 0;
  }
}

}  // namespace

uint32_t RequestHandler::ProxyLink(Socket* connection, FrameHeader* header) {
  const String address = connection->PeerAddressText();
  uint32_t result = 0;
  Payload payload;
  if (ReceiveRequiredPayload(connection, *header, &payload)) {
    // Only the first 4 bytes are the token; a shorter payload names no sign-on.
    uint32_t token = 0;
    payload.Word(0, &token);
    const uint32_t sign_on = RendezvousBoard::Shared().Resolve(token, RendezvousKind::kProxyLink);
    Message announce(0, 0);
    const bool answered = sign_on != 0 && MsgSend(sign_on, &announce) != 0;
    if (!answered) {
      SendReply(connection, header->stamp, kStatusFailure, String());
      connection->WaitClose();
    } else {
      const String welcome = services_.options != nullptr ? services_.options->WelcomeMessage() : String();
      if (SendReply(connection, header->stamp, kStatusSuccess, welcome)) {
        LogRequest(services_.activity_log, LogEvent::PROXYLINK, {kLinkConnect, address, Clock::Now()}, true);
        result = ServeLink(connection, header->stamp);
      } else {
        // The sign-on holds this task as the user's link task; the directory's {0, 0} later finds
        // it gone, and calls to the user time out.
        result = 0;
      }
    }
  }
  LogRequest(services_.activity_log, LogEvent::PROXYLINK, {kLinkDisconnect, address, Clock::Now()}, result == 1);
  return result;
}

}  // namespace corvane
