// The command line of cvclient: which command, for whom, and where the server is.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace corvane::cvclient {

// Exit codes a script can test.
enum ExitCode {
  kExitOk = 0,
  kExitRefused = 1,     // the server refused the sign-on, or the user is not signed on
  kExitUsage = 2,       // wrong arguments, or no password given
  kExitConnection = 3,  // the server could not be reached or did not answer, or the sign-on
                        // connection was lost
};

struct Invocation {
  enum class Command { kNone, kHelp, kSignOn, kQuery, kWhoAmI };
  Command command = Command::kNone;
  std::string name;  // signon, query
  std::string server = "127.0.0.1";
  uint16_t port = 0;
  std::string bind;  // local address to connect from; "" for any
};

// Parses the arguments (without the program name). False, with a message in `error`, on wrong
// arguments. The port defaults to $CORVANE_SERVER_PORT, else 5000.
bool ParseArguments(const std::vector<std::string>& args, Invocation* invocation, std::string* error);

void PrintUsage(std::ostream& out);

}  // namespace corvane::cvclient
