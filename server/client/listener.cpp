#include "server/client/listener.h"

#include <cerrno>

#include "runtime/thread_lib.h"
#include "runtime/time_base.h"
#include "server/client/handshake.h"
#include "server/client/network_ports.h"
#include "server/client/request_codes.h"
#include "server/client/request_dispatch.h"

namespace corvane {

namespace {

// Accept failures that pass: the process or system is out of descriptors or memory for now.
bool IsResourceShortage(uint32_t error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM || error == kSocketOutOfMemory;
}

constexpr uint32_t kShortagePauseMs = 100;
constexpr int kStopRounds = 100;      // tries of the stop message to the accept thread
constexpr uint32_t kStopTryMs = 50;   // each try's wait
constexpr uint32_t kAcceptEndMs = 5000;

}  // namespace

Listener::Listener() : port_(ServerPort()) {}

uint32_t Listener::OnStart() {
  if (accept_thread_.load() != 0) return kDone;
  // Bound here rather than on the accept thread, so the port is known when Start returns. A
  // failure is not examined: the first Accept then fails and the server runs without accepting.
  listening_.Create();
  listening_.Bind(port_);
  listening_.Listen();
  uint32_t thread = ThreadCreate(&Listener::AcceptFunc, this);
  if (thread == 0) return kNoAcceptThread;
  accept_thread_.store(thread);
  ThreadResume(thread);
  return kDone;
}

uint32_t Listener::OnStop() {
  uint32_t thread = accept_thread_.load();
  if (thread == 0) return kDone;
  listening_.Close();  // the blocked Accept fails
  Message stop;
  for (int round = 0; round < kStopRounds; ++round) {
    if (MsgSendTimed(thread, &stop, kStopTryMs)) break;
    RefusePending();
    if (ThreadStateOf(thread) == 0) break;  // it ended without taking the message (a fault)
  }
  if (!ThreadJoin(thread, kAcceptEndMs)) ThreadKill(thread);
  accept_thread_.store(0);
  return kDone;
}

void Listener::RefusePending() {
  Message request;
  while (uint32_t sender = MsgReceiveTimed(&request, 0)) {
    Message refusal(0, 0);
    MsgReply(sender, &refusal);
  }
}

uint32_t Listener::AcceptFunc(void* argument) {
  auto* self = static_cast<Listener*>(argument);
  Message stop;  // the final stop message
  uint32_t stopper = 0;
  for (;;) {
    Socket* connection = self->listening_.Accept();
    if (connection == nullptr) {
      if (!IsResourceShortage(self->listening_.LastError()) || ThreadKillRequested()) break;
      // Out of descriptors for now: pause (a stop ends the pause) and accept again.
      stopper = MsgReceiveTimed(&stop, TimeBase::RealMs(kShortagePauseMs));
      if (stopper != 0) break;
      continue;
    }
    // The word carries the address of the heap Socket: see kServeConnection for who owns it.
    Word words[2] = {kServeConnection, reinterpret_cast<Word>(connection)};
    if (self->Send(2, words) != kTakenOver) {
      // Nobody took it (the Listener is stopping, or the send failed): it is still ours.
      connection->Close();
      delete connection;
    }
  }
  while (stopper == 0 && !ThreadKillRequested()) stopper = MsgReceive(&stop);
  self->accept_thread_.store(0);
  Message reply;
  if (stopper != 0) MsgReply(stopper, &reply);
  return 1;
}

Word Listener::Handle(uint32_t sender, uint32_t count, const Word* words) {
  if (count < 2 || words[0] != kServeConnection) {
    Reply(sender, 0);
    return 0;
  }
  auto* connection = reinterpret_cast<Socket*>(words[1]);
  // Taken over before a byte is read, so the accept thread goes straight back to Accept. If the
  // stop answered the accept thread first, the connection is still the accept thread's.
  if (!Reply(sender, kTakenOver)) return 0;
  return Serve(connection);
}

uint32_t Listener::Serve(Socket* connection) {
  // A stop ends this worker by shutting its connection down, which fails whatever read or wait
  // it is blocked in.
  ThreadSetInterrupt([connection] { connection->Shutdown(); });
  FrameHeader header;
  uint32_t result = 0;
  std::unique_ptr<RequestHandlerBase> handler;  // this connection's, destroyed after its close
  if (!ThreadKillRequested()) {
    handler = factory_ ? factory_(services_) : std::make_unique<RequestHandler>(services_);
    if (handler && InboundHandshake(connection, &header)) result = DispatchRequest(*handler, connection, &header);
  }
  ThreadSetInterrupt({});
  // A successful sign-on's connection now belongs to the signed-on user's entry. Otherwise
  // nobody else uses it any more (the interrupt hook is cleared): deleting it closes it.
  if (header.code != kRequestConnect || result == 0) delete connection;
  return result;
}

}  // namespace corvane
