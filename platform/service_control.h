// Service control under systemd (unit Type=notify). Status reports become sd_notify messages:
// start-pending → STATUS= and EXTEND_TIMEOUT_USEC= (the wait hint), running → READY=1,
// stop-pending → STOPPING=1 (with the wait hint), stopped → STATUS=. SIGTERM (and SIGINT) arrive
// as the stop control on a normal thread.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/signal_relay.h"

namespace corvane::platform {

enum class ServiceState : uint32_t { Stopped = 1, StartPending = 2, StopPending = 3, Running = 4 };

constexpr uint32_t kServiceControlStop = 1;
constexpr uint32_t kServiceControlInterrogate = 4;
constexpr uint32_t kServiceControlShutdown = 5;

// True when the process was started by the service manager (NOTIFY_SOCKET is set).
bool ServiceManagerPresent();

// One status report; false when the service manager cannot be told.
bool ReportServiceStatus(ServiceState state, uint32_t check_point, uint32_t wait_hint_ms);

class ServiceControl {
 public:
  using Handler = std::function<void(uint32_t control)>;
  // Routes the stop signals to handler(kServiceControlStop); false when that fails.
  bool Install(Handler handler);
  void Uninstall() { relay_.Uninstall(); }

 private:
  SignalRelay relay_;
};

}  // namespace corvane::platform
