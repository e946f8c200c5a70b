/*
 * Drives the Ledgerist command line through CommandLine::Run with a scripted terminal and two
 * string streams, and checks exit codes, the exact texts on out and err, the prompts shown and the
 * account files left in a temporary tree. Each Run clears both streams, replaces the input lines
 * and forgets earlier prompts, so every check sees only the latest run. The options come from a
 * factory that returns options_, so resetting options_ makes later runs behave as if the
 * directories were not configured.
 */
#include "ledgerist/command_line.h"

#include <gtest/gtest.h>

#include <deque>
#include <sstream>

#include "tests/ledgerist/ledgerist_test_support.h"
#include "userdata/password_verifier.h"

namespace corvane::ledgerist {
namespace {

using test::Contents;
using test::Exists;
using test::PlaceFile;

// Where the account named Bob, in any case, is written under the accounts tree.
constexpr char kBobFile[] = "98/111/98/98_111_98_/98_111_98_.acc";

// Lines as a script or a person would give them; records the prompts it showed.
class ScriptedTerminal : public Terminal {
 public:
  bool interactive = false;
  std::deque<std::string> lines;
  std::vector<std::string> prompts;

  bool Interactive() const override { return interactive; }
  // Each prompt is recorded even when no line is left, with "(secret)" added for hidden input;
  // returning false models the end of input.
  bool ReadLine(const std::string& prompt, bool secret, std::string& line) override {
    prompts.push_back(prompt + (secret ? "(secret)" : ""));
    if (lines.empty()) return false;
    line = lines.front();
    lines.pop_front();
    return true;
  }
};

class CommandLineTest : public ::testing::Test {
 protected:
  int Run(std::vector<std::string> args, std::deque<std::string> input = {}) {
    out_.str("");
    err_.str("");
    terminal_.lines = std::move(input);
    terminal_.prompts.clear();
    // The lambda reads options_ when CommandLine calls it, so a reset made before Run is seen.
    CommandLine commandLine(terminal_, out_, err_, [this] { return options_; });
    return commandLine.Run(args);
  }
  std::string Out() const { return out_.str(); }
  std::string Err() const { return err_.str(); }
  std::string BobPath() const { return trees_.Accounts() + kBobFile; }

  test::AccountTrees trees_;
  // Initialised from trees_, which must therefore be declared above it.
  std::optional<LedgeristOptions> options_ = trees_.Options();
  ScriptedTerminal terminal_;
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(CommandLineTest, AddReadsThePasswordTwiceAndWritesTheAccount) {
  ASSERT_EQ(Run({"--add", "Bob", "--first-name", "Robert", "--email=bob@example.org", "--comment", "c"},
                {"secret", "secret"}),
            kExitOk)
      << Err();
  EXPECT_EQ(Out(), "Created account file " + BobPath() + "\n");
  std::string text = Contents(BobPath());
  ASSERT_EQ(text.substr(0, 5), "Bob\r\n");
  // The verifier is the second line: from byte 5, just past "Bob\r\n", up to the next CRLF; it is
  // checked with CheckVerifier rather than compared to a literal.
  std::string verifier = text.substr(5, text.find("\r\n", 5) - 5);
  EXPECT_EQ(CheckVerifier(String(verifier), "secret"), 1u);
  // Order on disk: name, verifier, first name, last name (empty here), comment, then e-mail, which
  // differs from the order of the arguments.
  EXPECT_EQ(text.substr(5 + verifier.size()), "\r\nRobert\r\n\r\nc\r\nbob@example.org\r\n");
  EXPECT_EQ(terminal_.prompts, (std::vector<std::string>{"Password: (secret)", "Confirm Password: (secret)"}));
}

TEST_F(CommandLineTest, AddRefusesWithTheWindowsTextsAndExitCodes) {
  // Bob exists first, so the last case meets an existing account whose name differs only in case.
  ASSERT_EQ(Run({"--add", "Bob"}, {"abcd", "abcd"}), kExitOk);
  struct Case {
    std::vector<std::string> args;
    std::deque<std::string> input;
    int exitCode;
    const char* text;
  } cases[] = {
      {{"--add", "alice"}, {"abcd", "abce"}, kExitRefused, "Passwords do not match.\n"},
      {{"--add", "alice"}, {"abcd"}, kExitRefused, "Passwords do not match.\n"},
      {{"--add", "alice"}, {"abc", "abc"}, kExitRefused, "Password is too short.\n"},
      {{"--add", ""}, {"abcd", "abcd"}, kExitRefused, "UserName is too short.\n"},
      {{"--add", std::string(21, 'a')}, {"abcd", "abcd"}, kExitRefused, "UserName is too long (at most 20 bytes).\n"},
      {{"--add", "alice", "--first-name", std::string(65, 'f')},
       {"abcd", "abcd"},
       kExitRefused,
       "First Name is too long (at most 64 bytes).\n"},
      {{"--add", "bOB"}, {"abcd", "abcd"}, kExitExists, "Account already exists for this User Name.\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.args, c.input), c.exitCode) << c.args[1];
    EXPECT_EQ(Err(), c.text) << c.args[1];
  }
  // No refused add created this first-level directory, so refusal comes before any directory is
  // made.
  EXPECT_FALSE(Exists(trees_.Accounts() + "97"));
}

TEST_F(CommandLineTest, AddOverAnUnlistedFileNeedsAYes) {
  PlaceFile(BobPath(), "garbage");
  // Without an interactive terminal the overwrite question cannot be asked, so the add is declined
  // and the foreign file stays as it was.
  EXPECT_EQ(Run({"--add", "bob"}, {"abcd", "abcd"}), kExitDeclined);
  EXPECT_EQ(Err(), "Do you wish to overwrite the existing account file?\n"
                   "Not confirmed: no terminal to ask; give --yes to answer Yes.\n");
  EXPECT_EQ(Contents(BobPath()), "garbage");

  terminal_.interactive = true;
  EXPECT_EQ(Run({"--add", "bob"}, {"abcd", "abcd", "n"}), kExitDeclined);
  EXPECT_EQ(terminal_.prompts.back(), "Do you wish to overwrite the existing account file? [y/N] ");
  // "Yes" counts as yes; the file is rewritten starting with the name as typed.
  EXPECT_EQ(Run({"--add", "bob"}, {"abcd", "abcd", "Yes"}), kExitOk);
  EXPECT_EQ(Contents(BobPath()).substr(0, 5), "bob\r\n");

  terminal_.interactive = false;
  PlaceFile(BobPath(), "garbage");
  // --yes answers the question with no terminal at all.
  EXPECT_EQ(Run({"--add", "bob", "--yes"}, {"abcd", "abcd"}), kExitOk);
}

TEST_F(CommandLineTest, ListAndShow) {
  // An empty tree still prints the header on out and the user count on err.
  ASSERT_EQ(Run({"--list"}), kExitOk);
  EXPECT_EQ(Out(), "User Name\tFirst Name\tLast Name\tE-Mail\tComment\n");
  EXPECT_EQ(Err(), "0 Users\n");

  ASSERT_EQ(Run({"--add", "carol", "--email", "c@x"}, {"abcd", "abcd"}), kExitOk);
  ASSERT_EQ(Run({"--add", "Bob", "--last-name", "Smith"}, {"abcd", "abcd"}), kExitOk);
  ASSERT_EQ(Run({"--list"}), kExitOk);
  // Tab-separated columns; empty fields give consecutive tabs.
  EXPECT_EQ(Out(),
            "User Name\tFirst Name\tLast Name\tE-Mail\tComment\n"
            "Bob\t\tSmith\t\t\n"
            "carol\t\t\tc@x\t\n");
  EXPECT_EQ(Err(), "2 Users\n");

  // --show finds the account whatever the case of the name and prints the stored spelling.
  ASSERT_EQ(Run({"--show", "bob"}), kExitOk);
  EXPECT_EQ(Out(), "User Name: Bob\nFirst Name: \nLast Name: Smith\nE-Mail: \nComment: \n"
                   "Account File: 98_111_98_.acc\nAccount Dir: " +
                       trees_.Accounts() + "98/111/98/98_111_98_/\n");
  EXPECT_EQ(Run({"--show", "dave"}), kExitNoAccount);
  EXPECT_EQ(Err(), "No account exists for this User Name.\n");
}

TEST_F(CommandLineTest, UpdateAndPasswdChangeOnlyWhatTheyName) {
  ASSERT_EQ(Run({"--add", "bob", "--first-name", "Robert", "--comment", "old"}, {"abcd", "abcd"}), kExitOk);
  std::string before = Contents(BobPath());
  std::string verifier = before.substr(5, before.find("\r\n", 5) - 5);

  // Only comment and e-mail change: the stored name keeps its case, the first name and verifier
  // stay, and nothing is prompted.
  ASSERT_EQ(Run({"--update", "BOB", "--comment", "new", "--email", "b@x"}), kExitOk) << Err();
  EXPECT_EQ(Out(), "Updated account file " + BobPath() + "\n");
  EXPECT_EQ(Contents(BobPath()), "bob\r\n" + verifier + "\r\nRobert\r\n\r\nnew\r\nb@x\r\n");
  EXPECT_TRUE(terminal_.prompts.empty());

  EXPECT_EQ(Run({"--passwd", "bob"}, {"wxyz", "wxy"}), kExitRefused);
  EXPECT_EQ(Err(), "Passwords do not match.\n");
  // Two empty lines match, so they fail on length instead.
  EXPECT_EQ(Run({"--passwd", "bob"}, {"", ""}), kExitRefused);
  EXPECT_EQ(Err(), "Password is too short.\n");
  ASSERT_EQ(Run({"--passwd", "bob"}, {"wxyz", "wxyz"}), kExitOk);
  std::string after = Contents(BobPath());
  std::string newVerifier = after.substr(5, after.find("\r\n", 5) - 5);
  EXPECT_EQ(CheckVerifier(String(newVerifier), "wxyz"), 1u);
  EXPECT_EQ(after, "bob\r\n" + newVerifier + "\r\nRobert\r\n\r\nnew\r\nb@x\r\n");

  EXPECT_EQ(Run({"--update", "nobody", "--comment", "x"}), kExitNoAccount);
  EXPECT_EQ(Run({"--passwd", "nobody"}, {"wxyz", "wxyz"}), kExitNoAccount);
}

TEST_F(CommandLineTest, DeleteAsksUnlessTold) {
  ASSERT_EQ(Run({"--add", "bob"}, {"abcd", "abcd"}), kExitOk);
  EXPECT_EQ(Run({"--delete", "bob"}), kExitDeclined);
  EXPECT_TRUE(Exists(BobPath()));
  terminal_.interactive = true;
  EXPECT_EQ(Run({"--delete", "bob"}, {""}), kExitDeclined);
  EXPECT_EQ(terminal_.prompts.back(), "Do you really want to delete this user account? [y/N] ");
  EXPECT_EQ(Run({"--delete", "bob"}, {"y"}), kExitOk);
  EXPECT_EQ(Out(), "Deleted account file " + BobPath() + "\n");
  EXPECT_FALSE(Exists(BobPath()));
  EXPECT_EQ(Run({"--delete", "bob", "--yes"}), kExitNoAccount);
}

TEST_F(CommandLineTest, DeleteReportsAFileThatCannotBeRemoved) {
  // Listed from a place other than the one its name gives: delete goes for the computed file,
  // which is not there, and says so.
  PlaceFile(trees_.Accounts() + "misc/copy.acc", "bob\r\npw\r\n\r\n\r\n\r\n\r\n");
  // The computed path has no file, so the delete fails with the file error code while the listed
  // copy stays.
  EXPECT_EQ(Run({"--delete", "bob", "--yes"}), kExitFileError);
  EXPECT_EQ(Err(), "Could not delete user account.\n");
  EXPECT_TRUE(Exists(trees_.Accounts() + "misc/copy.acc"));
}

TEST_F(CommandLineTest, UsageErrorsAndMissingOptions) {
  // Each list lacks an action, names an unknown argument, misses a value, gives two actions, adds
  // an option the action does not take, gives update nothing to change, passes a password on the
  // command line, or gives a flag a value.
  const std::vector<std::string> wrong[] = {
      {},
      {"--frobnicate"},
      {"--add"},
      {"--list", "--add", "bob"},
      {"--list", "--comment", "x"},
      {"--update", "bob"},
      {"--list", "--yes"},
      {"--add", "bob", "--password", "secret"},
      {"--list=all"},
  };
  // Checked once with its exact text; the loop below checks only the hint and that out stays
  // empty.
  EXPECT_EQ(Run({"--frobnicate"}), kExitUsage);
  EXPECT_EQ(Err(), "Ledgerist: unknown argument '--frobnicate'.\nTry 'Ledgerist --help'.\n");
  for (const auto& args : wrong) {
    EXPECT_EQ(Run(args), kExitUsage) << (args.empty() ? "(none)" : args[0]);
    EXPECT_NE(Err().find("Try 'Ledgerist --help'."), std::string::npos);
    EXPECT_TRUE(Out().empty());
  }

  ASSERT_EQ(Run({"--help"}), kExitOk);
  EXPECT_NE(Out().find("Exit codes:"), std::string::npos);
  ASSERT_EQ(Run({"--version"}), kExitOk);
  EXPECT_EQ(Out(), "Corvane 3\nLedgerist v1.02\n");

  // With no options, commands needing the directories end fatally, while --help still works.
  options_.reset();
  EXPECT_EQ(Run({"--list"}), kExitFatal);
  EXPECT_EQ(Err(), "AccountDirectory/UserInfoDirectory RegKey(s) Missing: (RE-INSTALL)\n");
  EXPECT_EQ(Run({"--help"}), kExitOk);  // help needs no registry
}

}  // namespace
}  // namespace corvane::ledgerist
