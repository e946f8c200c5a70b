// Listener: the component through which every client connection enters the server. An accept
// thread takes connections on the server port and hands each to the Listener (code 100), which
// serves it on a worker of its own: the handshake, then the handler of the request code. The
// connection is closed when the handler returns, except after a successful CONNECT, whose
// connection the signed-on user's entry now owns.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "runtime/socket.h"
#include "server/client/client_services.h"
#include "server/client/request_handler.h"
#include "server/core/concurrent_daemon.h"

namespace corvane {

class Listener : public ConcurrentDaemon {
 public:
  // Message: words {100, address of a heap Socket just accepted}. The Socket passes to the
  // Listener's worker when it answers kTakenOver; on any other answer it stays the sender's.
  static constexpr Word kServeConnection = 100;
  static constexpr Word kTakenOver = static_cast<Word>(-3);
  // OnStart and OnStop results; kNoAcceptThread counts as started, without accepting.
  static constexpr uint32_t kDone = static_cast<uint32_t>(-4);
  static constexpr uint32_t kNoAcceptThread = static_cast<uint32_t>(-2);

  using HandlerFactory = std::function<std::unique_ptr<RequestHandlerBase>(const ClientServices&)>;

  Listener();
  ~Listener() override = default;

  // Set before Start; constant while started.
  void SetServices(const ClientServices& services) { services_ = services; }
  // The port to listen on (default ServerPort(); 0: any free port, see Port()).
  void SetPort(uint16_t port) { port_ = port; }
  // Builds each connection's handler; default: a RequestHandler. Tests put their own here.
  void SetHandlerFactory(HandlerFactory factory) { factory_ = std::move(factory); }
  // The port the listening socket is bound to while started; 0 when it is not bound.
  uint16_t Port() const { return listening_.LocalPort(); }

 protected:
  Word Handle(uint32_t sender, uint32_t count, const Word* words) override;
  uint32_t OnStart() override;
  uint32_t OnStop() override;

 private:
  static uint32_t AcceptFunc(void* listener);
  // Serves one connection on the worker; the result of its request.
  uint32_t Serve(Socket* connection);
  // Answers 0 to requests queued at the Listener's thread (hand-overs sent just before the stop
  // was seen), so that the stop and the accept thread never wait for each other.
  void RefusePending();

  // Constant while started.
  ClientServices services_;
  uint16_t port_;
  HandlerFactory factory_;

  // Set by OnStart on the Listener's thread, cleared by the accept thread as it ends.
  std::atomic<uint32_t> accept_thread_{0};
  // Created, bound and closed by the Listener's thread; the accept thread only accepts on it.
  Socket listening_;
};

}  // namespace corvane
