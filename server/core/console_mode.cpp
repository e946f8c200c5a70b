/*
 * Runs the server in the foreground with a console-event handler installed, and stops it however
 * the wait ends.
 */
#include "server/core/console_mode.h"

#include "platform/console_control.h"

namespace corvane {

void RunDebug(Server& server) {
  server.Print("Debugging Mode ...");
  server.Print(server.VersionText());
  platform::ConsoleControl control;
  control.Install([&server](uint32_t event) { return ConsoleCtrlHandler(server, event); });
  if (server.Prepare())
    server.WaitForStop();
  else
    server.Print("Fail to start the service");
  // Stop runs on both paths, after the wait or after a failed Prepare.
  server.Stop();
}

bool ConsoleCtrlHandler(Server& server, uint32_t event) {
  if (event != platform::kCtrlCEvent && event != platform::kCtrlBreakEvent) return false;
  server.Print("Stopping ...");
  server.RequestStop();
  return true;
}

}  // namespace corvane
