/*
 * Turns service state reports into sd_notify messages and routes SIGTERM and SIGINT to a stop
 * handler. ReportServiceStatus builds one message per state and adds a timeout extension when a
 * wait hint is given. ServiceControl::Install wraps a SignalRelay, so the handler runs on the
 * relay thread and not in signal context.
 */
#include "platform/service_control.h"

#include <signal.h>
#include <systemd/sd-daemon.h>

#include <cstdlib>
#include <string>

namespace corvane::platform {

bool ServiceManagerPresent() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  return socket && *socket;
}

bool ReportServiceStatus(ServiceState state, uint32_t check_point, uint32_t wait_hint_ms) {
  std::string message;
  std::string point = " (check point " + std::to_string(check_point) + ")";
  switch (state) {
    case ServiceState::StartPending:
      message = "STATUS=Start pending" + point;
      break;
    case ServiceState::Running:
      message = "READY=1\nSTATUS=Running";
      break;
    case ServiceState::StopPending:
      message = "STOPPING=1\nSTATUS=Stop pending" + point;
      break;
    case ServiceState::Stopped:
      message = "STATUS=Stopped";
      break;
  }
  // The hint is widened to 64 bits before scaling, so 5000 ms gives EXTEND_TIMEOUT_USEC=5000000
  // without overflowing 32 bits.
  if (wait_hint_ms > 0) message += "\nEXTEND_TIMEOUT_USEC=" + std::to_string(uint64_t{wait_hint_ms} * 1000);
  // sd_notify returns 0 when no notify socket is set, so outside systemd this reports false.
  return sd_notify(0, message.c_str()) > 0;
}

bool ServiceControl::Install(Handler handler) {
  return relay_.Install({SIGTERM, SIGINT},
                        [handler = std::move(handler)](int) { handler(kServiceControlStop); });
}

}  // namespace corvane::platform
