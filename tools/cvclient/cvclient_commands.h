// The commands of cvclient. Each returns its exit code (cvclient_command_line.h) and writes
// results to `out`, problems to `err`.
#pragma once

#include <csignal>
#include <ostream>

#include "tools/cvclient/cvclient_command_line.h"

namespace corvane::cvclient {

// Signs on and answers keep-alives until *stop becomes non-zero (set by a signal handler) or
// the server closes the connection.
int RunSignOn(const Invocation& invocation, const std::string& password, const volatile sig_atomic_t* stop,
              std::ostream& out, std::ostream& err);
int RunQuery(const Invocation& invocation, std::ostream& out, std::ostream& err);
int RunWhoAmI(const Invocation& invocation, std::ostream& out, std::ostream& err);

}  // namespace corvane::cvclient
