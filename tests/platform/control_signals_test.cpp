// Console control events and service status reports.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/console_control.h"
#include "platform/service_control.h"
#include "tests/support/temp_dir.h"

namespace corvane::platform {
namespace {

// Waits (bounded) until `done` holds.
template <typename Predicate>
bool WaitUntil(Predicate done) {
  // Polls every 10 ms up to 500 times, about five seconds, then checks once more, so a success
  // that arrives on the last step still counts.
  for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

TEST(ConsoleControlTest, SignalsBecomeEventsOnAnOrdinaryThread) {
  std::atomic<int> ctrl_c{0}, ctrl_break{0};
  std::atomic<bool> on_main_thread{false};
  const std::thread::id main_thread = std::this_thread::get_id();
  ConsoleControl control;
  // The callback counts each event; anything other than kCtrlBreakEvent adds to ctrl_c.
  ASSERT_TRUE(control.Install([&](uint32_t event) {
    if (std::this_thread::get_id() == main_thread) on_main_thread = true;
    (event == kCtrlBreakEvent ? ctrl_break : ctrl_c)++;
    return true;
  }));
  // While one handler is installed, a second Install fails.
  EXPECT_FALSE(control.Install([](uint32_t) { return true; }));  // one at a time

  // SIGINT and SIGTERM both arrive as non-break events and SIGQUIT as kCtrlBreakEvent; each wait
  // blocks until the matching count moves.
  kill(getpid(), SIGINT);
  ASSERT_TRUE(WaitUntil([&] { return ctrl_c == 1; }));
  kill(getpid(), SIGTERM);
  ASSERT_TRUE(WaitUntil([&] { return ctrl_c == 2; }));
  kill(getpid(), SIGQUIT);
  ASSERT_TRUE(WaitUntil([&] { return ctrl_break == 1; }));
  // The callback must never have run on the test's own thread.
  EXPECT_FALSE(on_main_thread);
  control.Uninstall();

  // The previous handling is back.
  struct sigaction current {};
  sigaction(SIGINT, nullptr, &current);
  EXPECT_EQ(current.sa_handler, SIG_DFL);
}

TEST(ServiceControlTest, StatusReportsReachTheNotifySocket) {
  test::TempDir dir;
  std::string path = dir / "notify";
  int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // snprintf keeps the path within sun_path.
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  // Without NOTIFY_SOCKET no service manager is present and a status report fails.
  unsetenv("NOTIFY_SOCKET");
  EXPECT_FALSE(ServiceManagerPresent());
  EXPECT_FALSE(ReportServiceStatus(ServiceState::Running, 0, 0));

  setenv("NOTIFY_SOCKET", path.c_str(), 1);
  EXPECT_TRUE(ServiceManagerPresent());
  // Waits up to five seconds for one datagram and returns "(nothing)" on timeout.
  auto receive = [&] {
    pollfd ready{sock, POLLIN, 0};
    if (poll(&ready, 1, 5000) != 1) return std::string("(nothing)");
    char buffer[512];
    ssize_t n = recv(sock, buffer, sizeof buffer, 0);
    return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
  };
  ASSERT_TRUE(ReportServiceStatus(ServiceState::StartPending, 1, 3000));
  // The 3000 ms wait hint becomes EXTEND_TIMEOUT_USEC in microseconds (3000 × 1000 = 3000000), and
  // the check point appears in STATUS.
  EXPECT_EQ(receive(), "STATUS=Start pending (check point 1)\nEXTEND_TIMEOUT_USEC=3000000");
  ASSERT_TRUE(ReportServiceStatus(ServiceState::Running, 0, 0));
  // Running adds READY=1; StopPending likewise adds STOPPING=1.
  EXPECT_EQ(receive(), "READY=1\nSTATUS=Running");
  ASSERT_TRUE(ReportServiceStatus(ServiceState::StopPending, 2, 3000));
  EXPECT_EQ(receive(), "STOPPING=1\nSTATUS=Stop pending (check point 2)\nEXTEND_TIMEOUT_USEC=3000000");
  ASSERT_TRUE(ReportServiceStatus(ServiceState::Stopped, 0, 0));
  EXPECT_EQ(receive(), "STATUS=Stopped");
  unsetenv("NOTIFY_SOCKET");
  close(sock);
}

TEST(ServiceControlTest, TermIsTheStopControl) {
  std::atomic<uint32_t> control_code{0};
  ServiceControl control;
  ASSERT_TRUE(control.Install([&](uint32_t code) { control_code = code; }));
  // Under ServiceControl, SIGTERM is delivered as kServiceControlStop.
  kill(getpid(), SIGTERM);
  EXPECT_TRUE(WaitUntil([&] { return control_code == kServiceControlStop; }));
  control.Uninstall();
}

}  // namespace
}  // namespace corvane::platform
