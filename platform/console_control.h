// Console control events: Ctrl+C (SIGINT) is event 0, Ctrl+Break (SIGQUIT) event 1, and SIGTERM,
// the polite stop on Linux, arrives as event 0 too. The handler runs on a normal thread (never in
// signal context) and returns whether it handled the event; an unhandled event gets the signal's
// default action.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/signal_relay.h"

namespace corvane::platform {

constexpr uint32_t kCtrlCEvent = 0;
constexpr uint32_t kCtrlBreakEvent = 1;

class ConsoleControl {
 public:
  using Handler = std::function<bool(uint32_t event)>;

  // False when already installed or the signals cannot be routed.
  bool Install(Handler handler);
  // Restores the previous signal handling; waits for a handler that is running.
  void Uninstall() { relay_.Uninstall(); }

 private:
  SignalRelay relay_;
};

}  // namespace corvane::platform
