// The service path: the dispatcher, ServiceMain with its status reports, and the control handler.
// Under systemd (NOTIFY_SOCKET set) the dispatcher runs ServiceMain on the calling thread and
// SIGTERM arrives as the stop control.
#pragma once

#include <cstdint>

#include "server/core/server.h"

namespace corvane {

// Runs the service and returns true when it has stopped; false at once when the process was not
// started by the service manager.
bool StartServiceCtrlDispatcher(Server& server);
// The service's main function: start-pending, Prepare, running, wait, stop-pending, Stop, stopped.
void ServiceMain(Server& server);
// Stop and shutdown: stop-pending and the stop signal; any other control re-reports the state.
void ServiceCtrlHandler(Server& server, uint32_t control);

}  // namespace corvane
