// The CVSV program itself, run as a child process in its own machine root: the command line,
// console mode, the options in the registry file, the single instance and the service path.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/named_mutex.h"
#include "tests/support/temp_dir.h"

// The test process's own environment; each Cvsv child gets a filtered copy of it plus the test's
// own names.
extern char** environ;

namespace corvane {
namespace {

// Header line of the option key in registry.reg. Expected file contents are built by prefixing it,
// so the child's options must appear under exactly this key.
const std::string kKeyLine = "[HKEY_LOCAL_MACHINE\\Software\\Talbrook\\Corvane Server\\ServiceOptions]\n";
// Banner CVSV prints for the version word and at the start of every debug run. Outputs are
// compared against it plus a newline.
const std::string kVersion = "Corvane Server v3.13 1998/11/09 Release";

// Reads the whole file as bytes. A missing file gives an empty string, because inserting the
// unopened buffer copies nothing; checks such as Events() == "" rely on this.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A loopback port nobody listens on right now.
int UnusedPort() {
  // Binding to port 0 makes the kernel pick a free ephemeral port, and getsockname reads back
  // which one. The socket is closed before returning so that CVSV can bind the port itself.
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  close(s);
  return ntohs(address.sin_port);
}

// Polls `done` every 10 ms for at most 10 s.
template <typename Predicate>
bool WaitUntil(Predicate done) {
  // 1000 rounds of 10 ms give the 10 s bound. The check after the loop catches a condition that
  // became true during the last sleep.
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// One run of CVSV with its standard output and error collected through a pipe.
class Cvsv {
 public:
  // Builds argv and envp, forks, and has the child exec CVSV with stdout and stderr on one pipe.
  // If pipe2 fails, the object keeps pid_ -1 and no output descriptor.
  Cvsv(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
       const std::string& directory) {
    // The child changes directory before execve, so without CORVANE_BIN_DIR the relative
    // "bin/CVSV" is resolved inside `directory`, not in the test's working directory.
    const char* bin = std::getenv("CORVANE_BIN_DIR");  // set by CTest
    std::string program = std::string(bin ? bin : "bin") + "/CVSV";
    std::vector<std::string> args{program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env;
    // Names given in `environment` are dropped here and added back below with the test's value, so
    // no name appears twice. An inherited NOTIFY_SOCKET is always dropped; a child only reaches a
    // service manager when a test sets that name itself.
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      std::string name = entry.substr(0, entry.find('='));
      if (name != "NOTIFY_SOCKET" && !environment.count(name)) env.push_back(entry);
    }
    for (const auto& [name, value] : environment) env.push_back(name + "=" + value);
    std::vector<char*> argv, envp;
    // The pointers point into args and env, which live until the child has called execve. All
    // building happens before fork, so the child does not allocate after forking.
    for (std::string& a : args) argv.push_back(a.data());
    for (std::string& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    int out[2];
    // Both pipe ends close on exec. The dup2 copies onto descriptors 1 and 2 do not carry that
    // flag, so CVSV keeps its output but not the raw pipe ends.
    if (pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // Stdout and stderr share the pipe, so Output() holds both in the order they were written.
      dup2(out[1], 1);
      dup2(out[1], 2);
      // The child exits with 127 if the directory change or the exec fails, and Wait then returns
      // 127.
      if (chdir(directory.c_str()) != 0) _exit(127);
      // Start from a low descriptor limit and default SIGPIPE, so the server's own settings show.
      struct rlimit limit {};
      getrlimit(RLIMIT_NOFILE, &limit);
      // The soft limit becomes min(hard, 256). For example, hard 1048576 gives soft 256, and hard
      // 100 gives 100. The later soft == hard check passes only if CVSV raises the limit itself.
      limit.rlim_cur = limit.rlim_max < 256 ? limit.rlim_max : 256;
      setrlimit(RLIMIT_NOFILE, &limit);
      // An ignored SIGPIPE would survive execve. Resetting it means a set SigIgn bit later proves
      // that CVSV ignores the signal on its own.
      signal(SIGPIPE, SIG_DFL);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    // The parent drops its write end so that reads reach end-of-file once the child side closes.
    // Without this, Drain would never see the end.
    close(out[1]);
    output_fd_ = out[0];
  }
  // A child not reaped by Wait (status_ still -1) is killed and reaped here, so no CVSV outlives
  // its test. A child already reaped, even one killed by a signal, has status_ >= 0 and is left
  // alone.
  ~Cvsv() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (output_fd_ >= 0) close(output_fd_);
  }

  // Sends straight to the child. Tests use SIGINT and SIGTERM to stop debug and service runs.
  void Signal(int signal_number) { kill(pid_, signal_number); }
  pid_t Pid() const { return pid_; }

  // The exit status, -1 when it did not end normally within 10 s (it is then killed).
  int Wait() {
    if (WaitUntil([&] {
          Drain(0);
          int raw = 0;
          if (waitpid(pid_, &raw, WNOHANG) != pid_) return false;
          status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 1000 + WTERMSIG(raw);
          return true;
        })) {
      Drain(0);
      return status_ >= 1000 ? -1 : status_;
    }
    return -1;
  }
  // Everything the program printed so far.
  const std::string& Output() {
    Drain(0);
    return output_;
  }

 private:
  // Reads until poll reports nothing ready. At end-of-file poll keeps reporting the descriptor, so
  // the n <= 0 break is what ends the loop; read errors end it the same way.
  void Drain(int timeout_ms) {
    pollfd ready{output_fd_, POLLIN, 0};
    char buffer[4096];
    while (output_fd_ >= 0 && poll(&ready, 1, timeout_ms) == 1) {
      ssize_t n = read(output_fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      output_.append(buffer, static_cast<size_t>(n));
    }
  }

  // -1 until fork, then the child's id; 0 only inside the child.
  pid_t pid_ = -1;
  // -1 until the child is reaped, then its exit code or 1000 + the signal that ended it.
  int status_ = -1;
  int output_fd_ = -1;
  std::string output_;
};

// Each test gets a fresh work directory and machine root, and tests read its registry.reg and
// events.log. Every child gets the root as CORVANE_ROOT and a port picked by UnusedPort as
// CORVANE_SERVER_PORT.
class CvsvProcessTest : public ::testing::Test {
 protected:
  CvsvProcessTest() {
    // "run" is every child's working directory. The directory defaults in the expected registry
    // text are this path with a trailing slash.
    std::filesystem::create_directories(work_ / "run");
    environment_ = {{"CORVANE_ROOT", root_.Path()}, {"CORVANE_SERVER_PORT", std::to_string(UnusedPort())}};
  }

  std::unique_ptr<Cvsv> Run(const std::vector<std::string>& arguments) {
    return std::make_unique<Cvsv>(arguments, environment_, work_ / "run");
  }
  // The temporary stream truncates the file, so the whole registry is replaced.
  void WriteRegistry(const std::string& text) { std::ofstream(root_ / "registry.reg") << text; }
  std::string Registry() const { return ReadFile(root_ / "registry.reg"); }
  std::string Events() const { return ReadFile(root_ / "events.log"); }
  // True while some process holds the single-instance mutex.
  bool InstanceRunning() const {
    // Tries to create the single-instance mutex itself; AlreadyExists means another process holds
    // it.
    platform::NamedMutex probe;
    return probe.Create("Corvane Service") == platform::NamedMutex::Result::AlreadyExists;
  }
  // The running server has loaded (and written back) its options.
  bool OptionsLoaded() const { return Registry().find("\"LogDirectory\"=") != std::string::npos; }

  test::TempDir work_;
  test::ScopedMachineRoot root_;  // also the test process's own root, for InstanceRunning
  std::map<std::string, std::string> environment_;
};

// The word matches without regard to case and with either a '-' or '/' prefix. "/help", "-debugx"
// and a bare "-" are all invalid, yet every case still exits with 0. None of them may write to the
// event log.
TEST_F(CvsvProcessTest, OptionWordsAndTheirTexts) {
  const struct {
    std::vector<std::string> arguments;
    std::string output;
  } cases[] = {
      {{"-version"}, kVersion + "\n"},
      {{"/VERSION"}, kVersion + "\n"},
      {{"-VerSion", "-debug"}, kVersion + "\n"},  // only the first argument counts
      {{"-"}, "Invalid command line option. Quit anyways.\n"},
      {{"/help"}, "Invalid command line option. Quit anyways.\n"},
      {{"-debugx"}, "Invalid command line option. Quit anyways.\n"},
  };
  for (const auto& c : cases) {
    auto cvsv = Run(c.arguments);
    EXPECT_EQ(cvsv->Wait(), 0) << c.arguments[0];
    EXPECT_EQ(cvsv->Output(), c.output) << c.arguments[0];
  }
  // Passes whether events.log is missing or empty.
  EXPECT_EQ(Events(), "");
}

// With no argument, or "debug" without a prefix, CVSV takes the service path, and with no service
// manager it exits with 1. The loop runs twice, so the second search starts just past the first
// match and needs a second failure entry.
TEST_F(CvsvProcessTest, WithoutTheServiceManagerTheDispatcherFails) {
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, std::vector<std::string>{"debug"}}) {
    auto cvsv = Run(arguments);
    EXPECT_EQ(cvsv->Wait(), 1);
    EXPECT_EQ(cvsv->Output(),
              "StartServiceCtrlDispatcher being called anyways.\nThis may take several seconds.  Please wait.\n");
  }
  const std::string events = Events();
  size_t first = events.find("\tError\tCorvane Service\tStartServiceCtrlDispatcher failed.\n");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(events.find("StartServiceCtrlDispatcher failed.", first + 1), std::string::npos);
  // Empty because nothing wrote the file: the fixture never created it and neither failed run did.
  EXPECT_EQ(Registry(), "");  // the server never started
}

TEST_F(CvsvProcessTest, DebugRunWritesDefaultsAndSavesItsOptionsAtStop) {
  WriteRegistry("REGEDIT4\n\n" + kKeyLine + "\n");
  auto cvsv = Run({"/DEBUG"});
  // Waits for the option write-back instead of sleeping for a fixed time; on timeout the child's
  // output explains why.
  ASSERT_TRUE(WaitUntil([&] { return OptionsLoaded(); })) << cvsv->Output();
  const std::string directory = work_ / "run/";
  // MaxUser 0x7d0 is 2000; day 7, hour 0 and minute 0 complete the schedule. The three directories
  // default to the child's working directory with a trailing slash.
  const std::string defaults = kKeyLine +
                               "\"WelcomeMessage\"=\"Welcome to Corvane Server !!!\"\n"
                               "\"MaxUser\"=dword:000007d0\n"
                               "\"UserInfoDirectory\"=\"" + directory + "\"\n"
                               "\"AccountDirectory\"=\"" + directory + "\"\n"
                               "\"LoggingEnabled\"=dword:00000001\n"
                               "\"LogFileCreationDayOfWeek\"=dword:00000007\n"
                               "\"LogFileCreationHour\"=dword:00000000\n"
                               "\"LogFileCreationMinute\"=dword:00000000\n"
                               "\"LogDirectory\"=\"" + directory + "\"\n\n";
  EXPECT_EQ(Registry(), "REGEDIT4\n\n" + defaults);

  // A server with many connections: descriptors up to the hard limit, and no death by SIGPIPE.
  const std::string proc = "/proc/" + std::to_string(cvsv->Pid());
  // A limits line reads "Max open files  <soft> <hard> files". substr(14) skips the 14-character
  // label, and the stream then reads soft and hard. Equal values show that CVSV raised soft from
  // the 256 set in the child.
  std::istringstream limits(ReadFile(proc + "/limits"));
  for (std::string line; std::getline(limits, line);) {
    if (line.rfind("Max open files", 0) != 0) continue;
    std::istringstream fields(line.substr(14));
    std::string soft, hard;
    fields >> soft >> hard;
    EXPECT_EQ(soft, hard) << line;
  }
  const std::string status = ReadFile(proc + "/status");
  // "SigIgn:\t" is 8 characters, followed by a 16-digit hex mask where signal n is bit n-1. For
  // SIGPIPE, 13 on Linux, that is bit 12 (0x1000).
  size_t ignored = status.find("SigIgn:\t");
  ASSERT_NE(ignored, std::string::npos);
  EXPECT_TRUE(std::stoull(status.substr(ignored + 8, 16), nullptr, 16) & (1ull << (SIGPIPE - 1)));

  // Another program changes a value while the server runs: the server's own values win at stop,
  // and what else the file holds is kept.
  WriteRegistry("REGEDIT4\n\n" + kKeyLine + "\"MaxUser\"=dword:00000005\n\n[HKEY_LOCAL_MACHINE\\Software\\Other]\n"
                "\"Kept\"=\"yes\"\n\n");
  // SIGINT is the console stop in debug mode; the "Stopping ..." line shows the handler ran before
  // exit.
  cvsv->Signal(SIGINT);
  EXPECT_EQ(cvsv->Wait(), 0);
  EXPECT_EQ(cvsv->Output(), "Debugging Mode ...\n" + kVersion + "\nStopping ...\n");
  const std::string saved = Registry();
  EXPECT_NE(saved.find("\"MaxUser\"=dword:000007d0\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("[HKEY_LOCAL_MACHINE\\Software\\Other]\n\"Kept\"=\"yes\"\n"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("dword:00000005"), std::string::npos);
  // The mutex is free again once the process has exited.
  EXPECT_FALSE(InstanceRunning());
}

TEST_F(CvsvProcessTest, SecondCopyIsRefusedAndLeavesTheOptionsAlone) {
  WriteRegistry("REGEDIT4\n\n" + kKeyLine + "\"MaxUser\"=dword:00000064\n\n");
  auto first = Run({"-debug"});
  // Waits for both the write-back and the mutex, so the second run is sure to meet a held mutex.
  // MaxUser 0x64 is 100.
  ASSERT_TRUE(WaitUntil([&] { return OptionsLoaded() && InstanceRunning(); })) << first->Output();
  const std::string before = Registry();

  auto second = Run({"-debug"});
  EXPECT_EQ(second->Wait(), 0);
  EXPECT_EQ(second->Output(), "Debugging Mode ...\n" + kVersion + "\nFail to start the service\n");
  EXPECT_NE(Events().find("\tError\tCorvane Service\tAnother copy of the Corvane Server is already running !!!\n"),
            std::string::npos);
  // Byte-for-byte equal: the refused copy neither loaded nor saved options.
  EXPECT_EQ(Registry(), before);

  first->Signal(SIGTERM);  // the polite stop keeps the options too
  EXPECT_EQ(first->Wait(), 0);
  EXPECT_EQ(first->Output(), "Debugging Mode ...\n" + kVersion + "\nStopping ...\n");
  EXPECT_NE(Registry().find("\"MaxUser\"=dword:00000064\n"), std::string::npos);
}

TEST_F(CvsvProcessTest, ServiceReportsItsStatesWithCheckPoints) {
  WriteRegistry("REGEDIT4\n\n" + kKeyLine + "\n");
  std::string socket_path = work_ / "notify";
  // A datagram socket at work_/notify stands in for the service manager. Through NOTIFY_SOCKET the
  // child sends its states in the systemd notify form.
  int notify = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // snprintf truncates a path longer than sun_path rather than writing past it.
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(bind(notify, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Waits up to 10 s for one datagram. It returns "(nothing)" on timeout, so a failed EXPECT shows
  // which message never came. A failed recv yields an empty string.
  auto receive = [&] {
    pollfd ready{notify, POLLIN, 0};
    if (poll(&ready, 1, 10000) != 1) return std::string("(nothing)");
    char buffer[512];
    ssize_t n = recv(notify, buffer, sizeof buffer, 0);
    return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
  };

  environment_["NOTIFY_SOCKET"] = socket_path;
  auto service = Run({});
  // EXTEND_TIMEOUT_USEC=3000000 asks for 3 more seconds. Check point 1 comes during start, and
  // points 2 and 3 come during stop.
  EXPECT_EQ(receive(), "STATUS=Start pending (check point 1)\nEXTEND_TIMEOUT_USEC=3000000");
  EXPECT_EQ(receive(), "READY=1\nSTATUS=Running");
  service->Signal(SIGTERM);
  EXPECT_EQ(receive(), "STOPPING=1\nSTATUS=Stop pending (check point 2)\nEXTEND_TIMEOUT_USEC=3000000");
  EXPECT_EQ(receive(), "STOPPING=1\nSTATUS=Stop pending (check point 3)\nEXTEND_TIMEOUT_USEC=3000000");
  EXPECT_EQ(receive(), "STATUS=Stopped");
  EXPECT_EQ(service->Wait(), 0);
  close(notify);

  // Both service events must be present, "started" before "stopped", and the service must have
  // written its options back.
  const std::string events = Events();
  size_t started = events.find("\tInformation\tCorvane Service\tCorvane Service was started\n");
  size_t stopped = events.find("\tInformation\tCorvane Service\tCorvane Service was stopped\n");
  EXPECT_NE(started, std::string::npos) << events;
  EXPECT_NE(stopped, std::string::npos) << events;
  EXPECT_LT(started, stopped);
  EXPECT_TRUE(OptionsLoaded());
}

}  // namespace
}  // namespace corvane
