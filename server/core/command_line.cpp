/*
 * Chooses between the console options and the service dispatcher from argv[1] alone; any option
 * word, known or not, returns 0 without starting the service.
 */
#include "server/core/command_line.h"

#include "server/core/console_mode.h"
#include "server/core/service_main.h"

namespace corvane {

int RunCommandLine(Server& server, int argc, char** argv) {
  // Only the first argument counts, and only with a leading "-" or "/".
  if (argc > 1 && argv[1] && (argv[1][0] == '-' || argv[1][0] == '/')) {
    // The marker character is dropped and the word lowered, so "/DEBUG" and "-debug" both run
    // debug mode.
    String word = String(argv[1] + 1).ToLower();
    if (word == "debug") {
      RunDebug(server);
    } else if (word == "version") {
      server.Print(server.VersionText());
    } else {
      server.Print("Invalid command line option. Quit anyways.");
    }
    return 0;
  }
  server.Print("StartServiceCtrlDispatcher being called anyways.");
  server.Print("This may take several seconds.  Please wait.");
  if (!StartServiceCtrlDispatcher(server)) {
    server.ReportEvent("StartServiceCtrlDispatcher failed.", kEventError);
    return 1;
  }
  return 0;
}

}  // namespace corvane
