// cvclient: signs on to a Corvane server, or asks it for an address. See --help.
#include <signal.h>

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "tools/cvclient/cvclient_command_line.h"
#include "tools/cvclient/cvclient_commands.h"
#include "tools/cvclient/password_input.h"

namespace {

// Written only by OnStopSignal and read by RunSignOn's loop; the volatile sig_atomic_t type makes
// that write from a signal handler well defined.
volatile sig_atomic_t g_stop = 0;

void OnStopSignal(int) { g_stop = 1; }

// SIGINT and SIGTERM end the keep-alive loop; no SA_RESTART, so a waiting poll returns at once.
void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace corvane::cvclient;
  // With SIGPIPE ignored, a write to a connection the server has closed fails with an error the
  // commands can report, instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  Invocation invocation;
  std::string error;
  if (!ParseArguments(args, &invocation, &error)) {
    std::cerr << "cvclient: " << error << "\nTry 'cvclient --help'.\n";
    return kExitUsage;
  }
  switch (invocation.command) {
    case Invocation::Command::kHelp:
      PrintUsage(std::cout);
      return kExitOk;
    case Invocation::Command::kSignOn: {
      std::string password;
      // The password is read before CatchStopSignals runs. ReadPassword installs its own handlers
      // and resets SIGINT and SIGTERM to the default on return, which would undo the stop handlers
      // if the order were swapped.
      if (!ReadPassword("Password for " + invocation.name + ": ", &password)) {
        std::cerr << "cvclient: no password given\n";
        return kExitUsage;
      }
      CatchStopSignals();
      return RunSignOn(invocation, password, &g_stop, std::cout, std::cerr);
    }
    case Invocation::Command::kQuery:
      return RunQuery(invocation, std::cout, std::cerr);
    case Invocation::Command::kWhoAmI:
      return RunWhoAmI(invocation, std::cout, std::cerr);
    case Invocation::Command::kNone:
      break;
  }
  PrintUsage(std::cerr);
  return kExitUsage;
}
