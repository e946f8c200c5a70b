// PROXYANSWER (1012): the callee's client answers a call with the call token of its call notice.
// The token names the PROXYCALL task only while it waits for exactly this answer (RendezvousBoard,
// kind kCallAnswer); a guessed, stale or forged token reaches no task and gets the time-out text.
// Once paired, this task relays from the answerer to the caller while the PROXYCALL task relays
// the other way. Message words: see call_pairing.h.
#include <cstdint>
#include <memory>

#include "runtime/clock.h"
#include "runtime/thread_lib.h"
#include "runtime/time_base.h"
#include "server/client/call_pairing.h"
#include "server/client/payload.h"
#include "server/client/relay.h"
#include "server/client/rendezvous_board.h"
#include "server/client/request_handler.h"
#include "server/client/request_log.h"

namespace corvane {

namespace {

// Presents the answer to the call named by `token`: the pairing, or null when no call took it.
std::shared_ptr<CallPairing> Answer(Socket* connection, uint32_t token) {
  const uint32_t task = RendezvousBoard::Shared().Resolve(token, RendezvousKind::kCallAnswer);
  if (task == 0) return nullptr;
  // The word carries this task's connection; it stays alive because this task waits here (and a
  // PROXYCALL task uses it only after its reply reached this task).
  Message answer(reinterpret_cast<uintptr_t>(connection), 0);
  if (!MsgSendTimed(task, &answer, TimeBase::RealMs(kRendezvousWaitMs))) return nullptr;
  if (answer.data1 == 0) return nullptr;  // refused
  return CallPairing::TakeHandOff(answer.data2);
}

// After the pairing: the relay from the answerer to the caller, between the two meetings.
uint32_t RelayAnswer(Socket* connection, const std::shared_ptr<CallPairing>& pairing, bool replied) {
  ThreadSetInterrupt([pairing] { pairing->Abandon(); });
  uint32_t result = 0;
  if (pairing->Meet(replied, TimeBase::RealMs(kRendezvousWaitMs)))
    result = Relay(pairing->Answerer(), pairing->Caller());
  pairing->EndBoth();
  // Back to what the Listener's worker does on a stop, before the caller's connection may go.
  ThreadSetInterrupt([connection] { connection->Shutdown(); });
  pairing->Leave();
  return result;
}

}  // namespace

uint32_t RequestHandler::ProxyAnswer(Socket* connection, FrameHeader* header) {
  String address = connection->PeerAddressText();
  uint32_t result = 0;
  Payload payload;
  if (ReceiveRequiredPayload(connection, *header, &payload)) {
    address = connection->PeerAddressText();
    // Only the first 4 bytes are the token; a shorter payload names no call.
    uint32_t token = 0;
    payload.Word(0, &token);
    std::shared_ptr<CallPairing> pairing = Answer(connection, token);
    const bool replied = SendReply(connection, header->stamp, pairing ? kStatusSuccess : kStatusFailure,
                                   pairing ? String() : String(kCallTimeoutText)) != 0;
    if (pairing) {
      if (replied) LogRequest(services_.activity_log, LogEvent::PROXYANSWER, {address, Clock::Now()}, true);
      result = RelayAnswer(connection, pairing, replied);
    } else if (replied) {
      connection->WaitClose();
    }
  }
  LogRequest(services_.activity_log, LogEvent::PROXYANSWER, {kEndVirtualSocket, Clock::Now()}, result == 1);
  return result;
}

}  // namespace corvane
