// The command line of CVSV: "-debug" or "/debug" runs in the console, "-version" prints the
// version text, any other option word is refused; no option (or a first argument without "-" or
// "/") hands the process to the service dispatcher.
#pragma once

#include "server/core/server.h"

namespace corvane {

// Returns the process exit status: 0, or 1 when the service dispatcher could not be started.
int RunCommandLine(Server& server, int argc, char** argv);

}  // namespace corvane
