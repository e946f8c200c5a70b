// CVSV: the Corvane server, as a systemd service (no option) or in the console (-debug).
#include "platform/process_setup.h"
#include "server/core/command_line.h"
#include "server/core/server.h"

namespace {

// The process's one Server, constructed before main runs and destroyed at exit.
corvane::Server server;

}  // namespace

int main(int argc, char** argv) {
  corvane::platform::PrepareServerProcess();
  return corvane::RunCommandLine(server, argc, argv);
}
