/*
 * Turns cvclient's argument list into an Invocation and prints its help text. ParseArguments walks
 * the arguments once: options with values may stand anywhere, and every other argument not
 * starting with '-' is collected as a word. Only after the walk is the first word checked as a
 * command, together with its argument count. ParsePort is the strict number check behind --port.
 * main calls ParseArguments first and uses PrintUsage for --help and for an unusable result.
 */
#include "tools/cvclient/cvclient_command_line.h"

#include <cstdlib>

#include "server/client/network_ports.h"

namespace corvane::cvclient {
namespace {

// Accepts only 1 to 5 decimal digits, so strtol never meets a sign, a blank, trailing junk or an
// overflowing value. '65536' passes the digit check and is then refused by the range test, '0' is
// refused, and '080' gives 80. port is written only on success.
bool ParsePort(const std::string& text, uint16_t* port) {
  if (text.empty() || text.size() > 5) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  long value = std::strtol(text.c_str(), nullptr, 10);
  if (value < 1 || value > 65535) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

// The exit codes listed here repeat the ExitCode values in the header, so a change to one needs
// the other.
void PrintUsage(std::ostream& out) {
  out << "Usage: cvclient [OPTION...] signon NAME\n"
         "       cvclient [OPTION...] query NAME\n"
         "       cvclient [OPTION...] whoami\n"
         "\n"
         "A client of a Corvane server for trying or scripting it.\n"
         "\n"
         "Commands:\n"
         "  signon NAME   sign on as NAME and stay signed on, answering the server's keep-alives,\n"
         "                until interrupted (Ctrl+C, SIGTERM) or the server drops the connection.\n"
         "                The password is asked for without echo on a terminal; otherwise the\n"
         "                first line of standard input is the password. It is never an argument:\n"
         "                  printf 'secret\\n' | cvclient signon alice\n"
         "  query NAME    print the address of the signed-on user NAME (exact name, case counts;\n"
         "                0.0.0.0 for a user behind a proxy or firewall)\n"
         "  whoami        print this machine's address as the server sees it\n"
         "\n"
         "Options:\n"
         "  --server HOST   the server's host name or address (default 127.0.0.1)\n"
         "  --port PORT     the server's port (default $CORVANE_SERVER_PORT, else 5000)\n"
         "  --bind ADDR     connect from this local address (default: any)\n"
         "  --help, -h      show this text\n"
         "\n"
         "Exit codes:\n"
         "  0  done (signon: signed on, then signed off on request)\n"
         "  1  the server refused the sign-on, or the user is not signed on\n"
         "  2  wrong arguments, or no password given\n"
         "  3  the server could not be reached or did not answer, or the sign-on connection was\n"
         "     lost\n";
}

// Resets *invocation first so nothing from an earlier call remains, then takes the default port
// from ServerPort(). --help returns success at once wherever it stands, but an error in an
// argument before it still wins. A repeated option keeps its last value.
bool ParseArguments(const std::vector<std::string>& args, Invocation* invocation, std::string* error) {
  *invocation = Invocation();
  invocation->port = ServerPort();
  std::vector<std::string> words;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      invocation->command = Invocation::Command::kHelp;
      return true;
    }
    if (arg == "--server" || arg == "--port" || arg == "--bind") {
      if (i + 1 >= args.size()) {
        *error = "option " + arg + " needs a value";
        return false;
      }
      // The value is taken as is, even when it starts with '-', so '--bind -x' binds to '-x'.
      // --bind accepts an empty value, which means any local address.
      const std::string& value = args[++i];
      if (arg == "--server") {
        if (value.empty()) {
          *error = "--server needs a host name or address";
          return false;
        }
        invocation->server = value;
      } else if (arg == "--port") {
        if (!ParsePort(value, &invocation->port)) {
          *error = "--port needs a number from 1 to 65535, not \"" + value + "\"";
          return false;
        }
      } else {
        invocation->bind = value;
      }
      continue;
    }
    // A lone '-' is kept as a word rather than refused as an option.
    if (arg.size() > 1 && arg[0] == '-') {
      *error = "unknown option " + arg;
      return false;
    }
    words.push_back(arg);
  }
  if (words.empty()) {
    *error = "no command given";
    return false;
  }
  // Only the first word is the command, so 'query bob x' fails the count check below rather than
  // treating x as anything else.
  const std::string& command = words[0];
  if (command == "signon" || command == "query") {
    // A missing name, an extra word and an empty argument given as the name are all refused here.
    if (words.size() != 2 || words[1].empty()) {
      *error = command + " needs exactly one user name";
      return false;
    }
    invocation->command = command == "signon" ? Invocation::Command::kSignOn : Invocation::Command::kQuery;
    invocation->name = words[1];
    return true;
  }
  if (command == "whoami") {
    if (words.size() != 1) {
      *error = "whoami takes no arguments";
      return false;
    }
    invocation->command = Invocation::Command::kWhoAmI;
    return true;
  }
  *error = "unknown command \"" + command + "\"";
  return false;
}

}  // namespace corvane::cvclient
