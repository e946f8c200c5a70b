// Console debug mode (CVSV -debug): the server runs in the foreground until Ctrl+C, Ctrl+Break
// or SIGTERM.
#pragma once

#include <cstdint>

#include "server/core/server.h"

namespace corvane {

void RunDebug(Server& server);
// Ctrl+C and Ctrl+Break (events 0 and 1): prints "Stopping ...", releases the stop signal and
// returns true. Any other event is not handled.
bool ConsoleCtrlHandler(Server& server, uint32_t event);

}  // namespace corvane
