/*
 * Runs the server under the service manager. ServiceMain installs the control handler, reports
 * start-pending, runs Prepare and, once running, blocks on the stop signal. ServiceCtrlHandler
 * releases that signal from the control thread on stop or shutdown. ServiceMain then stops the
 * server and reports stopped.
 */
#include "server/core/service_main.h"

#include "platform/service_control.h"

namespace corvane {
namespace {

constexpr uint32_t kWaitHintMs = 3000;

}  // namespace

bool StartServiceCtrlDispatcher(Server& server) {
  if (!platform::ServiceManagerPresent()) return false;
  ServiceMain(server);
  return true;
}

void ServiceMain(Server& server) {
  platform::ServiceControl control;
  if (!control.Install([&server](uint32_t code) { ServiceCtrlHandler(server, code); })) {
    server.ReportEvent("Invalid ServiceStatusHandle.", kEventError);
    return;
  }
  server.SetStatus(kServiceStartPending, 0, kWaitHintMs);
  if (server.Prepare()) {
    server.SetStatus(kServiceRunning, 0, 0);
    server.ReportEvent("Corvane Service was started", kEventInformation);
    server.WaitForStop();
  } else {
    server.ReportEvent("Fail to initialize Corvane Service.", kEventError);
  }
  // Reached after a stop request and after a failed Prepare alike, so Stop also takes down
  // whatever a partial start brought up.
  server.SetStatus(kServiceStopPending, 0, kWaitHintMs);
  server.Stop();
  server.ReportEvent("Corvane Service was stopped", kEventInformation);
  server.SetStatus(kServiceStopped, 0, 0);
}

void ServiceCtrlHandler(Server& server, uint32_t control) {
  if (control == platform::kServiceControlStop || control == platform::kServiceControlShutdown) {
    // Reported before the stop signal is released, so that this report's check point always
    // comes before the one ServiceMain sends when it wakes.
    server.SetCurrentState(kServiceStopPending);
    server.SetStatus(kServiceStopPending, 0, kWaitHintMs);
    server.RequestStop();
  } else {
    // Any other control changes nothing and only gets a fresh report of the stored state.
    server.SetStatus(server.Status().current_state, 0, 0);
  }
}

}  // namespace corvane
