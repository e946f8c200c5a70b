/*
 * Runs Ledgerist without its window. Parse turns the arguments into one Request, and Run answers
 * help and version before loading options. Execute then scans and sorts the accounts and
 * dispatches to List, Show, Add, Change or Remove. Account changes go through AccountEditor, so
 * the command line applies the window's checks. Passwords and yes/no answers come only from the
 * Terminal. Each path returns kExitOk or the code ExitCodeFor maps from the Message that stopped
 * it, with that message's text written to the error stream.
 */
#include "ledgerist/command_line.h"

#include <cstring>
#include <new>

#include "ledgerist/account_editor.h"
#include "ledgerist/account_list.h"
#include "ledgerist/account_scanner.h"

namespace corvane::ledgerist {

// The four personal fields are optional so that Change can tell an option left out, which keeps
// the stored text, from one given empty, which clears it.
struct CommandLine::Request {
  enum class Operation { None, Help, Version, List, Show, Add, Update, Password, Delete };
  Operation operation = Operation::None;
  std::string name;
  std::optional<std::string> firstName, lastName, email, comment;
  bool yes = false;
};

namespace {

// rfind starting at position 0 can only match at the very start of text.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Only A to Z are folded, so "Y", "yes" and "YES" count as Yes. Anything else, an empty line
// included, counts as No.
bool AnswerIsYes(std::string answer) {
  for (char& c : answer)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return answer == "y" || answer == "yes";
}

}  // namespace

CommandLine::CommandLine(Terminal& terminal, std::ostream& out, std::ostream& err, OptionsLoader loadOptions)
    : terminal_(terminal), out_(out), err_(err), loadOptions_(std::move(loadOptions)) {}

// Command-line mode is chosen when the first argument starts with "--" or is exactly "-h".
// Anything else, such as "-x" or a plain word, leaves the program to its window.
bool CommandLine::Wanted(int argc, char** argv) {
  if (argc < 2 || argv[1] == nullptr) return false;
  return std::strncmp(argv[1], "--", 2) == 0 || std::strcmp(argv[1], "-h") == 0;
}

void CommandLine::PrintHelp(std::ostream& out) {
  out << "Usage: Ledgerist                    the account administration window\n"
         "       Ledgerist OPERATION [OPTION...]\n"
         "\n"
         "Lists, creates, changes and deletes the accounts below the AccountDirectory of the\n"
         "server's ServiceOptions, by the same rules as the window.\n"
         "\n"
         "Operations:\n"
         "  --list            list every account (tab-separated, sorted by user name); the\n"
         "                    count \"N Users\" goes to standard error\n"
         "  --show NAME       show one account and where its file lies\n"
         "  --add NAME        create an account; asks for the password twice\n"
         "  --update NAME     change an account's personal data (the options below)\n"
         "  --passwd NAME     set an account's password; asks for it twice\n"
         "  --delete NAME     delete an account file (notes and directories stay)\n"
         "  --help, -h        show this text\n"
         "  --version         show the program's version\n"
         "\n"
         "Options for --add and --update:\n"
         "  --first-name TEXT   at most 64 bytes\n"
         "  --last-name TEXT    at most 64 bytes\n"
         "  --email TEXT        at most 128 bytes\n"
         "  --comment TEXT      at most 128 bytes\n"
         "Options for --add and --delete:\n"
         "  --yes               answer Yes to the question about overwriting an existing\n"
         "                      account file or deleting an account\n"
         "\n"
         "A user name has 1 to 20 bytes, a password 4 to 64. NAME picks the listed account of\n"
         "that name, else one whose name differs only in the case of A to Z.\n"
         "Passwords are never taken from the arguments. On a terminal they are asked for without\n"
         "echo; otherwise standard input gives two lines, the password and its confirmation:\n"
         "  printf 'secret\\nsecret\\n' | Ledgerist --add alice --first-name Alice\n"
         "Questions are asked on a terminal; without one they are answered No unless --yes.\n"
         "\n"
         "Exit codes:\n"
         "  0  done\n"
         "  1  wrong arguments\n"
         "  2  AccountDirectory/UserInfoDirectory missing from the registry, or out of memory\n"
         "  3  input refused (passwords differ or are too short, user name empty, field too\n"
         "     long or containing a line break)\n"
         "  4  an account already exists for this user name\n"
         "  5  no account exists for this user name\n"
         "  6  not confirmed (a question answered No, or no terminal to ask and no --yes)\n"
         "  7  a directory or the account file could not be created, written or deleted\n";
}

// The first unknown or malformed argument prints its own message and ends the parse. After that,
// the combinations are checked: exactly one operation, field options only with --add or --update
// (and at least one with --update), and --yes only with --add or --delete.
bool CommandLine::Parse(const std::vector<std::string>& args, Request& request) {
  using Op = Request::Operation;
  struct Named {
    const char* option;
    Op operation;
    bool takesName;
  };
  static const Named kOperations[] = {
      {"--help", Op::Help, false},     {"-h", Op::Help, false},         {"--version", Op::Version, false},
      {"--list", Op::List, false},     {"--show", Op::Show, true},      {"--add", Op::Add, true},
      {"--update", Op::Update, true},  {"--passwd", Op::Password, true}, {"--delete", Op::Delete, true},
  };
  struct Field {
    const char* option;
    std::optional<std::string> Request::*field;
  };
  static const Field kFields[] = {{"--first-name", &Request::firstName},
                                  {"--last-name", &Request::lastName},
                                  {"--email", &Request::email},
                                  {"--comment", &Request::comment}};

  for (size_t i = 0; i < args.size(); ++i) {
    std::string option = args[i];
    std::optional<std::string> inlineValue;
    size_t equals = option.find('=');
    // Only arguments starting with "--" are split, at the first '='. "--email=a=b" gives option
    // "--email" and value "a=b", while "-h=x" stays whole and is reported as unknown.
    if (StartsWith(option, "--") && equals != std::string::npos) {
      inlineValue = option.substr(equals + 1);
      option.resize(equals);
    }
    // The value of an option: after "=", or the next argument.
    auto value = [&](std::string& into) {
      if (inlineValue) {
        into = *inlineValue;
        return true;
      }
      if (i + 1 >= args.size()) {
        err_ << "Ledgerist: " << option << " needs a value.\n";
        return false;
      }
      // The next argument is taken even if it starts with "--", so "--email --yes" sets the
      // address to "--yes".
      into = args[++i];
      return true;
    };

    bool known = false;
    for (const Named& named : kOperations) {
      if (option != named.option) continue;
      known = true;
      // A second operation is refused, even a repeat of the same one.
      if (request.operation != Op::None) {
        err_ << "Ledgerist: give only one operation.\n";
        return false;
      }
      request.operation = named.operation;
      if (named.takesName && !value(request.name)) return false;
      // An operation without a NAME refuses an "=" value, so "--list=x" fails here.
      if (!named.takesName && inlineValue) {
        err_ << "Ledgerist: " << option << " takes no value.\n";
        return false;
      }
    }
    for (const Field& field : kFields) {
      if (option != field.option) continue;
      known = true;
      std::string text;
      if (!value(text)) return false;
      // A repeated field option replaces the earlier value.
      request.*field.field = text;
    }
    // "--yes=..." is not matched here and is reported as unknown below.
    if (option == "--yes" && !inlineValue) {
      known = true;
      request.yes = true;
    }
    // These return before the unknown-argument check, so the user sees why passwords are refused
    // and not just that the argument is unknown.
    if (option == "--password" || option == "--confirm-password") {
      err_ << "Ledgerist: passwords are not taken from the command line; they are read from the "
              "terminal or from standard input.\n";
      return false;
    }
    if (!known) {
      err_ << "Ledgerist: unknown argument '" << args[i] << "'.\n";
      return false;
    }
  }

  // Only presence counts: a field given as an empty text still counts as given.
  bool fields = request.firstName || request.lastName || request.email || request.comment;
  switch (request.operation) {
    case Op::None:
      err_ << "Ledgerist: no operation given.\n";
      return false;
    case Op::Add:
      break;
    case Op::Update:
      if (!fields) {
        err_ << "Ledgerist: --update needs at least one of --first-name, --last-name, --email, --comment.\n";
        return false;
      }
      break;
    default:
      if (fields) {
        err_ << "Ledgerist: --first-name, --last-name, --email and --comment go with --add or --update.\n";
        return false;
      }
  }
  // This is checked after the switch, so "--yes" with no operation reports the missing operation
  // instead.
  if (request.yes && request.operation != Op::Add && request.operation != Op::Delete) {
    err_ << "Ledgerist: --yes goes with --add or --delete.\n";
    return false;
  }
  return true;
}

// Help and version need no options, so they work even when loadOptions_ would fail. Only
// std::bad_alloc is caught, and it becomes kExitFatal with the memory message.
int CommandLine::Run(const std::vector<std::string>& args) {
  Request request;
  if (!Parse(args, request)) {
    err_ << "Try 'Ledgerist --help'.\n";
    return kExitUsage;
  }
  if (request.operation == Request::Operation::Help) {
    PrintHelp(out_);
    return kExitOk;
  }
  if (request.operation == Request::Operation::Version) {
    out_ << kProductLine << "\n" << kVersionLine << "\n";
    return kExitOk;
  }
  std::optional<LedgeristOptions> options = loadOptions_();
  if (!options) {
    err_ << kRegKeysMissing << "\n";
    return kExitFatal;
  }
  try {
    return Execute(request, *options);
  } catch (const std::bad_alloc&) {
    err_ << kInsufficientMemory << "\n";
    return kExitFatal;
  }
}

// Every account operation scans the whole tree first. Sorting by user name fixes List's order and
// decides which account FindAccount's case-blind fallback picks when several match.
int CommandLine::Execute(const Request& request, const LedgeristOptions& options) {
  std::vector<AccountRecord> records = ScanAccounts(options.accountDirectory);
  SortAccounts(records, AccountColumn::UserName);
  if (request.operation == Request::Operation::List) return List(records);
  // Add passes the whole list so AccountEditor can check for duplicates; it does not look up the
  // name itself.
  if (request.operation == Request::Operation::Add) return Add(request, options, records);

  int index = FindAccount(records, request.name);
  // Show, Delete, Update and Password all need a listed account; a missing one maps to
  // kExitNoAccount.
  if (index < 0) return Report(Message::NoSuchAccount, MessageText(Message::NoSuchAccount));
  const AccountRecord& record = records[static_cast<size_t>(index)];
  switch (request.operation) {
    case Request::Operation::Show: return Show(record);
    case Request::Operation::Delete: return Remove(request, options, record);
    // This covers both Update and Password.
    default: return Change(request, options, record);
  }
}

// The header and each record line give the columns in AccountColumn order, separated by tabs. The
// count goes to err_, so out_ holds only the table.
int CommandLine::List(const std::vector<AccountRecord>& records) {
  for (int column = 0; column < kAccountColumnCount; ++column)
    out_ << (column ? "\t" : "") << ColumnTitle(static_cast<AccountColumn>(column));
  out_ << "\n";
  for (const AccountRecord& record : records) {
    for (int column = 0; column < kAccountColumnCount; ++column)
      out_ << (column ? "\t" : "") << ColumnText(record, static_cast<AccountColumn>(column));
    out_ << "\n";
  }
  err_ << UsersText(static_cast<int>(records.size())) << "\n";
  return kExitOk;
}

int CommandLine::Show(const AccountRecord& record) {
  out_ << "User Name: " << record.userName << "\n"
       << "First Name: " << record.firstName << "\n"
       << "Last Name: " << record.lastName << "\n"
       << "E-Mail: " << record.email << "\n"
       << "Comment: " << record.comment << "\n"
       << "Account File: " << record.fileName << "\n"
       << "Account Dir: " << record.directory << "\n";
  return kExitOk;
}

// Field options left out become empty texts. Both passwords are read before any check runs.
int CommandLine::Add(const Request& request, const LedgeristOptions& options, const std::vector<AccountRecord>& records) {
  AccountForm form;
  form.userName = request.name;
  form.firstName = request.firstName.value_or("");
  form.lastName = request.lastName.value_or("");
  form.email = request.email.value_or("");
  form.comment = request.comment.value_or("");
  ReadPasswords(form.password, form.confirmPassword);
  AccountEditor editor(options);
  EditOutcome outcome =
      editor.Create(form, records, [&](const std::string& question) { return Confirm(request, question); });
  if (!outcome.Succeeded()) return Report(outcome.message, outcome.text);
  out_ << "Created account file " << outcome.record.FullPath() << "\n";
  return kExitOk;
}

// Each field not given on the command line keeps the record's stored text. For --update the
// password fields stay empty, which Update takes as keeping the stored verifier.
int CommandLine::Change(const Request& request, const LedgeristOptions& options, const AccountRecord& record) {
  AccountForm form;
  form.firstName = request.firstName.value_or(record.firstName);
  form.lastName = request.lastName.value_or(record.lastName);
  form.email = request.email.value_or(record.email);
  form.comment = request.comment.value_or(record.comment);
  if (request.operation == Request::Operation::Password) {
    ReadPasswords(form.password, form.confirmPassword);
    // Asked for a password, an empty one is too short rather than "keep the old one".
    if (form.password.empty() && form.confirmPassword.empty())
      return Report(Message::PasswordTooShort, MessageText(Message::PasswordTooShort));
  }
  AccountEditor editor(options);
  // Update ignores form.userName, so the account keeps its name and file location.
  EditOutcome outcome = editor.Update(record, form);
  if (!outcome.Succeeded()) return Report(outcome.message, outcome.text);
  out_ << "Updated account file " << outcome.record.FullPath() << "\n";
  return kExitOk;
}

int CommandLine::Remove(const Request& request, const LedgeristOptions& options, const AccountRecord& record) {
  // Declined carries an empty text, so Report prints nothing more than what Confirm already wrote,
  // and the exit code is kExitDeclined.
  if (!Confirm(request, MessageText(Message::ConfirmDelete))) return Report(Message::Declined, std::string());
  AccountEditor editor(options);
  Message deleted = editor.Delete(record);
  if (deleted != Message::None) return Report(deleted, MessageText(deleted));
  // record still holds the computed path after the file is gone, so it can be reported here.
  out_ << "Deleted account file " << record.FullPath() << "\n";
  return kExitOk;
}

// A failed read, such as end of standard input, gives an empty entry. The editor's checks then
// report it as too short or not matching.
void CommandLine::ReadPasswords(std::string& password, std::string& confirmation) {
  if (!terminal_.ReadLine("Password: ", true, password)) password.clear();
  if (!terminal_.ReadLine("Confirm Password: ", true, confirmation)) confirmation.clear();
}

// --yes answers every question without reading anything. Without a terminal, the question is
// printed with the reason and counts as No. A failed read also counts as No.
bool CommandLine::Confirm(const Request& request, const std::string& question) {
  if (request.yes) return true;
  if (!terminal_.Interactive()) {
    err_ << question << "\n"
         << "Not confirmed: no terminal to ask; give --yes to answer Yes.\n";
    return false;
  }
  std::string answer;
  if (!terminal_.ReadLine(question + " [y/N] ", false, answer)) return false;
  return AnswerIsYes(answer);
}

// The text is written only when it is not empty, which keeps Declined silent.
int CommandLine::Report(Message message, const std::string& text) {
  if (!text.empty()) err_ << text << "\n";
  return ExitCodeFor(message);
}

// Groups the messages by the exit codes described in PrintHelp. A value outside the listed
// enumerators leaves the switch and counts as a file error.
int ExitCodeFor(Message message) {
  switch (message) {
    case Message::None: return kExitOk;
    case Message::PasswordsDoNotMatch:
    case Message::PasswordTooShort:
    case Message::UserNameTooShort:
    case Message::FieldTooLong:
    case Message::FieldHasLineBreak: return kExitRefused;
    case Message::AccountExists: return kExitExists;
    case Message::NoSuchAccount:
    case Message::NoUserSelected: return kExitNoAccount;
    case Message::ConfirmOverwrite:
    case Message::ConfirmDelete:
    case Message::Declined: return kExitDeclined;
    case Message::CouldNotCreateDirectory:
    case Message::FileInTheWay:
    case Message::CouldNotOpenForWriting:
    case Message::CouldNotDelete: return kExitFileError;
  }
  return kExitFileError;
}

}  // namespace corvane::ledgerist
