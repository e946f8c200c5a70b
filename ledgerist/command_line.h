// CommandLine: Ledgerist without a display, for administrators and scripts. The same rules and
// texts as the window; passwords come from the terminal (no echo) or standard input, never from
// the arguments.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ledgerist/account_record.h"
#include "ledgerist/ledgerist_options.h"
#include "ledgerist/messages.h"
#include "ledgerist/terminal.h"

namespace corvane::ledgerist {

// Exit codes a script can test.
enum ExitCode {
  kExitOk = 0,
  kExitUsage = 1,      // unknown option, missing or extra argument
  kExitFatal = 2,      // directory options missing from the registry, or out of memory
  kExitRefused = 3,    // input refused: passwords differ or too short, name empty, field too long
  kExitExists = 4,     // an account already exists for the user name
  kExitNoAccount = 5,  // no account is listed for the user name
  kExitDeclined = 6,   // a question was answered "No" (or could not be asked)
  kExitFileError = 7,  // a directory or the account file could not be made, written or deleted
};

class CommandLine {
 public:
  using OptionsLoader = std::function<std::optional<LedgeristOptions>()>;

  CommandLine(Terminal& terminal, std::ostream& out, std::ostream& err, OptionsLoader loadOptions);

  // True when the arguments ask for the command line rather than the window: the first one
  // begins with "--", or is "-h".
  static bool Wanted(int argc, char** argv);

  // Runs the arguments (without the program name); returns the exit code.
  int Run(const std::vector<std::string>& args);

  static void PrintHelp(std::ostream& out);

 private:
  struct Request;

  bool Parse(const std::vector<std::string>& args, Request& request);
  int Execute(const Request& request, const LedgeristOptions& options);
  int List(const std::vector<AccountRecord>& records);
  int Show(const AccountRecord& record);
  int Add(const Request& request, const LedgeristOptions& options, const std::vector<AccountRecord>& records);
  int Change(const Request& request, const LedgeristOptions& options, const AccountRecord& record);
  int Remove(const Request& request, const LedgeristOptions& options, const AccountRecord& record);
  void ReadPasswords(std::string& password, std::string& confirmation);
  bool Confirm(const Request& request, const std::string& question);
  int Report(Message message, const std::string& text);

  Terminal& terminal_;
  std::ostream& out_;
  std::ostream& err_;
  OptionsLoader loadOptions_;
};

// The exit code for a message that stopped an operation.
int ExitCodeFor(Message message);

}  // namespace corvane::ledgerist
