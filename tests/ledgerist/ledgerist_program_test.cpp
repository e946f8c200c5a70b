// The Ledgerist program itself on the command line: options from the registry of the machine
// root, passwords through a pipe, and no display at all.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "ledgerist/ledgerist_options.h"
#include "platform/registry.h"
#include "tests/ledgerist/ledgerist_test_support.h"
#include "userdata/password_verifier.h"

namespace corvane::ledgerist {
namespace {

// Registry key under the local-machine hive; both the in-process LoadLedgeristOptions calls and
// the spawned program read the two directory values from it.
constexpr char kKey[] = "Software\\Talbrook\\Corvane Server\\ServiceOptions";

// exitCode stays -1 when popen fails or the child did not exit normally; out holds stdout and
// stderr together.
struct Result {
  int exitCode = -1;
  std::string out;
};

// Runs the program with input on its standard input, without a display, stderr to stdout.
Result RunProgram(const std::string& args, const std::string& input = std::string()) {
  const char* bin = std::getenv("CORVANE_BIN_DIR");
  // Unsetting the three display variables makes the program take its no-display path; the binary
  // comes from CORVANE_BIN_DIR or, when that is unset, from the current directory.
  std::string command = std::string("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ") +
                        (bin ? bin : ".") + "/Ledgerist " + args + " 2>&1";
  // The input is pasted into printf's format, so each two-character backslash-n in the C++ string
  // becomes a newline on the pipe.
  std::string script = "printf '" + input + "' | " + command;
  Result result;
  FILE* pipe = popen(script.c_str(), "r");
  if (!pipe) return result;
  char buffer[512];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, got);
  int status = pclose(pipe);
  // WEXITSTATUS is read only after a normal exit, so a child killed by a signal reports -1.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

class LedgeristProgramTest : public ::testing::Test {
 protected:
  corvane::test::ScopedMachineRoot root_;
  test::AccountTrees trees_;
};

TEST_F(LedgeristProgramTest, WithoutTheRegistryValuesItRefusesToRun) {
  EXPECT_FALSE(LoadLedgeristOptions());
  Result missing = RunProgram("--list");
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_EQ(missing.out, "AccountDirectory/UserInfoDirectory RegKey(s) Missing: (RE-INSTALL)\n");

  ASSERT_TRUE(platform::Registry::SetString(platform::Hive::LocalMachine, kKey, "AccountDirectory", trees_.Accounts()));
  // An empty UserInfoDirectory counts as missing just like an absent one, so loading still fails
  // and the program still exits with 2.
  ASSERT_TRUE(platform::Registry::SetString(platform::Hive::LocalMachine, kKey, "UserInfoDirectory", ""));
  EXPECT_FALSE(LoadLedgeristOptions());
  EXPECT_EQ(RunProgram("--list").exitCode, 2);
}

TEST_F(LedgeristProgramTest, CreatesAnAccountFromPipedPasswordsWithoutADisplay) {
  ASSERT_TRUE(platform::Registry::SetString(platform::Hive::LocalMachine, kKey, "AccountDirectory", trees_.Accounts()));
  ASSERT_TRUE(platform::Registry::SetString(platform::Hive::LocalMachine, kKey, "UserInfoDirectory", trees_.UserInfo()));
  std::optional<LedgeristOptions> options = LoadLedgeristOptions();
  ASSERT_TRUE(options);
  EXPECT_EQ(options->accountDirectory, trees_.Accounts());
  EXPECT_EQ(options->userInfoDirectory, trees_.UserInfo());

  // Two piped lines, the password and its confirmation, both "demo".
  Result added = RunProgram("--add demo", "demo\\ndemo\\n");
  ASSERT_EQ(added.exitCode, 0) << added.out;
  // The file's location is derived from the user name: numbered directories, then a folder and an
  // .acc file with the same numeric name.
  const std::string path = trees_.Accounts() + "100/101/109/111/100_101_109_111_/100_101_109_111_.acc";
  EXPECT_EQ(added.out, "Created account file " + path + "\n");
  std::string text = test::Contents(path);
  std::string verifier = text.substr(6, text.find("\r\n", 6) - 6);
  EXPECT_EQ(CheckVerifier(String(verifier), "demo"), 1u);

  Result again = RunProgram("--add demo", "demo\\ndemo\\n");
  EXPECT_EQ(again.exitCode, 4);
  EXPECT_EQ(again.out, "Account already exists for this User Name.\n");

  Result listed = RunProgram("--list");
  EXPECT_EQ(listed.exitCode, 0);
  // The listing is a tab-separated header, then one row per account with empty fields for unset
  // values, then a count line.
  EXPECT_EQ(listed.out, "User Name\tFirst Name\tLast Name\tE-Mail\tComment\ndemo\t\t\t\t\n1 Users\n");
}

TEST_F(LedgeristProgramTest, WithoutADisplayTheWindowPointsAtTheCommandLine) {
  // With no arguments and no display the program exits with 1 and points at --help instead of
  // opening the window.
  Result result = RunProgram("");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "Ledgerist: no display to open the window on; 'Ledgerist --help' shows the command line.\n");
}

}  // namespace
}  // namespace corvane::ledgerist
