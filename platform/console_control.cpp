#include "platform/console_control.h"

#include <signal.h>

namespace corvane::platform {

bool ConsoleControl::Install(Handler handler) {
  return relay_.Install({SIGINT, SIGQUIT, SIGTERM}, [handler = std::move(handler)](int signal_number) {
    uint32_t event = signal_number == SIGQUIT ? kCtrlBreakEvent : kCtrlCEvent;
    if (handler(event)) return;
    // Not handled: the default action, as if no handler were installed.
    signal(signal_number, SIG_DFL);
    raise(signal_number);
  });
}

}  // namespace corvane::platform
