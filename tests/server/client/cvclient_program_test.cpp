// The programs around the server, run as processes (from CORVANE_BIN_DIR) against a server in
// this process: cvclient's commands, messages and exit codes, a sign-on that lasts until
// SIGTERM, and an account made by Ledgerist's command line that signs on.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "runtime/time_base.h"
#include "tests/server/client/sign_on_rig.h"
#include "tests/support/temp_dir.h"
#include "tools/protocol_client/address_requests.h"
#include "tools/protocol_client/sign_on_session.h"

// Declared here for posix_spawn, so each child gets this process's environment, including
// CORVANE_BIN_DIR and any variables unset further down.
extern char** environ;

namespace corvane {
namespace {

using test::SignOnRig;
using test::WaitFor;

::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new test::ClientEnvironment);

// Falls back to the working directory when CORVANE_BIN_DIR is unset, so "cvclient" becomes
// "./cvclient".
std::string BinPath(const std::string& program) {
  const char* dir = std::getenv("CORVANE_BIN_DIR");
  return std::string(dir != nullptr ? dir : ".") + "/" + program;
}

// A child process with its standard input and its merged standard output and error on pipes.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args, const std::string& input) {
    int in[2], out[2];
    // Both pipes are close-on-exec, so the child keeps only the copies that dup2 places on
    // descriptors 0, 1 and 2. If either pipe2 fails, pid_ and out_ stay -1 and Started() is false.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // Standard error goes into the same pipe as standard output, so Output() holds error messages
    // and printed results in the order they were written.
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<std::string> words = {BinPath(program)};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers point into `words`, which lives until the end of the constructor, after
    // posix_spawn has copied the arguments.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // On failure pid_ is set back to -1, so the destructor neither kills nor waits on a process
    // that does not exist.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its copies of the child's ends. Without the close of out[1], reads on out_
    // would never see end of file after the child exits.
    close(in[0]);
    close(out[1]);
    out_ = out[0];
    // Small inputs fit the pipe; closing it then gives the child the end of its input.
    if (!input.empty()) written_ = write(in[1], input.data(), input.size());
    // Closing the write end gives the child end of input at once when `input` is empty. The "no
    // password given" case relies on this.
    close(in[1]);
  }
  ~Child() {
    // A child still running at destruction is killed and reaped through Wait, which also drains
    // its last output.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait(5000);
    }
    if (out_ >= 0) close(out_);
  }

  bool Started() const { return pid_ > 0; }
  // Reads output until `text` appears or `ms` pass. True when it appeared.
  bool ReadUntil(const std::string& text, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (output_.find(text) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      // The remaining time is recomputed on every pass, so the whole loop stays within `ms`. A
      // time-out, end of file or read error stops it with false.
      if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return false;
    }
    return true;
  }
  void Signal(int number) { kill(pid_, number); }
  // The exit code once the child ended within `ms` (the rest of its output read), else -1.
  int Wait(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      // WNOHANG keeps the loop polling. Once the child is reaped, the pipe is drained until a 100
      // ms poll finds nothing or read hits end of file.
      pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        while (ReadSome(100)) {
        }
        // A child ended by a signal reports 128 plus the signal number, so SIGKILL (9) gives 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      // Reading while waiting keeps the pipe drained, so a child that writes more than the pipe
      // holds does not block before it can exit.
      ReadSome(20);
    }
    return -1;
  }
  const std::string& Output() const { return output_; }

 private:
  bool ReadSome(int ms) {
    pollfd entry{out_, POLLIN, 0};
    if (poll(&entry, 1, ms) != 1) return false;
    char buffer[512];
    ssize_t got = read(out_, buffer, sizeof(buffer));
    if (got <= 0) return false;
    output_.append(buffer, static_cast<size_t>(got));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  ssize_t written_ = 0;
  std::string output_;
};

struct Finished {
  int code;
  std::string output;
};

// Waits up to 20 seconds. A child still running then yields code -1 and is killed by Child's
// destructor.
Finished RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& input = "") {
  Child child(program, args, input);
  int code = child.Wait(20000);
  return {code, child.Output()};
}

class CvclientProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests skip rather than fail when the program binary is missing from the bin directory.
    if (!std::filesystem::exists(BinPath("cvclient"))) GTEST_SKIP() << "cvclient is not built";
    ASSERT_TRUE(rig_.Start());
    port_ = std::to_string(rig_.Port());
  }
  // Needed because one test speeds up TimeBase, and the speed must not carry over to later tests.
  void TearDown() override { TimeBase::Reset(); }

  SignOnRig rig_;
  std::string port_;
};

TEST_F(CvclientProgramTest, ArgumentsAndUnreachableServersHaveTheirExitCodes) {
  // Usage errors exit with 2 and --help with 0. A server that cannot be reached exits with 3:
  // nothing listens on port 1, so the connect fails at once.
  const std::vector<std::pair<std::vector<std::string>, int>> cases = {
      {{}, 2},
      {{"query"}, 2},
      {{"query", "a", "b"}, 2},
      {{"whoami", "extra"}, 2},
      {{"--port", "0", "whoami"}, 2},
      {{"--port", "65536", "whoami"}, 2},
      {{"--server"}, 2},
      {{"--password", "x", "signon", "a"}, 2},
      {{"dance"}, 2},
      {{"--help"}, 0},
      {{"--port", "1", "whoami"}, 3},
      {{"--port", "1", "query", "alice"}, 3},
  };
  for (const auto& [args, code] : cases) {
    std::string shown;
    for (const std::string& arg : args) shown += arg + " ";
    SCOPED_TRACE(shown);
    Finished run = RunProgram("cvclient", args);
    EXPECT_EQ(run.code, code) << run.output;
    if (code == 3) {
      EXPECT_NE(run.output.find("cannot connect to the server at 127.0.0.1:1"), std::string::npos) << run.output;
    }
  }
}

TEST_F(CvclientProgramTest, WhoAmIAndQueryPrintAddresses) {
  // --bind sets the client's source address, so whoami prints the address the server sees,
  // 127.0.0.21.
  Finished whoami = RunProgram("cvclient", {"--port", port_, "--bind", "127.0.0.21", "whoami"});
  EXPECT_EQ(whoami.code, 0) << whoami.output;
  EXPECT_EQ(whoami.output, "127.0.0.21\n");

  Finished nobody = RunProgram("cvclient", {"--port", port_, "query", "ghost"});
  EXPECT_EQ(nobody.code, 1);
  EXPECT_EQ(nobody.output, "cvclient: ghost is not signed on at 127.0.0.1:" + port_ + "\n");

  rig_.MakeAccount("alice", "secret");
  SignOnSession alice(rig_.Endpoint(23));
  ASSERT_TRUE(alice.SignOn("alice", "secret").SignedOn());
  // The query is made only after the directory lists alice; otherwise it could race her sign-on
  // and find nobody.
  ASSERT_TRUE(WaitFor([&] { return rig_.Directory().CountUsers() == 1; }));
  Finished found = RunProgram("cvclient", {"--port", port_, "query", "alice"});
  EXPECT_EQ(found.code, 0);
  EXPECT_EQ(found.output, "127.0.0.23\n");
}

TEST_F(CvclientProgramTest, SignOnLastsUntilSigtermAndRefusalsExitWithOne) {
  TimeBase::SetSpeedForTest(20);  // the monitor's answer check, which sees the close, comes sooner
  rig_.MakeAccount("demo", "demo");

  // The password is read from standard input. A wrong one exits with 1 and shows the server's
  // refusal text; no input at all exits with 2.
  Finished wrong = RunProgram("cvclient", {"--port", port_, "signon", "demo"}, "nope\n");
  EXPECT_EQ(wrong.code, 1);
  EXPECT_EQ(wrong.output, "cvclient: sign-on refused: Incorrect password, please try again ...\n");
  Finished none = RunProgram("cvclient", {"--port", port_, "signon", "demo"}, "");
  EXPECT_EQ(none.code, 2);
  EXPECT_EQ(none.output, "cvclient: no password given\n");

  // This child keeps running. ReadUntil waits for the last greeting line before the output is
  // compared whole.
  Child signon("cvclient", {"--port", port_, "--bind", "127.0.0.22", "signon", "demo"}, "demo\n");
  ASSERT_TRUE(signon.Started());
  ASSERT_TRUE(signon.ReadUntil("press Ctrl+C to sign off.\n", 20000)) << signon.Output();
  EXPECT_EQ(signon.Output(), "Signed on as demo at 127.0.0.1:" + port_ +
                                 " (the server sees this client as 127.0.0.22).\nWelcome to the test server\n"
                                 "Answering keep-alives; press Ctrl+C to sign off.\n");
  ASSERT_TRUE(WaitFor([&] { return rig_.Directory().CountUsers() == 1; }));
  // A query from another address reports the signed-on client's bound address, 127.0.0.22.
  EXPECT_EQ(QueryUserAddress(rig_.Endpoint(24), "demo").text, "127.0.0.22");

  // SIGTERM leads to an orderly sign-off: the program prints "Signed off.", exits with 0, and the
  // server's directory empties.
  signon.Signal(SIGTERM);
  EXPECT_EQ(signon.Wait(10000), 0);
  EXPECT_NE(signon.Output().find("Signed off.\n"), std::string::npos);
  EXPECT_TRUE(WaitFor([&] { return rig_.Directory().CountUsers() == 0; }));
}

// An account made by the administration program's command line signs on at the server.
TEST(LedgeristRoundTripTest, AccountMadeByLedgeristSignsOn) {
  if (!std::filesystem::exists(BinPath("Ledgerist"))) GTEST_SKIP() << "Ledgerist is not built";
  test::ScopedMachineRoot root;
  const std::string accounts = root.Path() + "/accounts/";
  std::filesystem::create_directories(accounts);
  std::filesystem::create_directories(root.Path() + "/userinfo/");
  const std::string key = "Software\\Talbrook\\Corvane Server\\ServiceOptions";
  // The account and user-info directories under root.Path() are written to the registry key before
  // Ledgerist runs, so it writes the account there.
  ASSERT_TRUE(platform::Registry::SetString(platform::Hive::LocalMachine, key, "AccountDirectory", accounts));
  ASSERT_TRUE(
      platform::Registry::SetString(platform::Hive::LocalMachine, key, "UserInfoDirectory", root.Path() + "/userinfo/"));
  // The child inherits this environment, so it sees no display variables. This also changes the
  // environment for the rest of this test process.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  // The password is given twice, on two input lines.
  Finished added = RunProgram("Ledgerist", {"--add", "demo"}, "demo\ndemo\n");
  ASSERT_EQ(added.code, 0) << added.output;

  // The rig reads accounts from the same directory Ledgerist wrote to, so a successful sign-on
  // proves the stored account is usable.
  SignOnRig rig(2000, accounts);
  ASSERT_TRUE(rig.Start());
  SignOnSession demo(rig.Endpoint(30));
  SignOnResult result = demo.SignOn("demo", "demo");
  EXPECT_TRUE(result.SignedOn()) << result.outcome.text;
  SignOnSession wrong(rig.Endpoint(31));
  // A wrong password is refused with the server's standard text rather than failing the
  // connection.
  EXPECT_EQ(wrong.SignOn("demo", "demx").outcome.text, "Incorrect password, please try again ...");
}

}  // namespace
}  // namespace corvane
