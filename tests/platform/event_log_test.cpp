// The event log file and the machine root it lives in.
#include "platform/event_log.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/machine_root.h"
#include "tests/support/temp_dir.h"

namespace corvane::platform {
namespace {

// Reads the file line by line, with newline terminators removed.
std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(EventLogTest, OneLinePerEntryInTheFixedForm) {
  test::ScopedMachineRoot root;
  ReportEvent("Corvane Service", EventType::Error, "Another copy of the Corvane Server is already running !!!");
  ReportEvent("ThreadLib", EventType::Information, "two\nlines\ttab");
  std::vector<std::string> lines = Lines(root / "events.log");
  ASSERT_EQ(lines.size(), 2u);
  // Each line opens with a "YYYY-MM-DD HH:MM:SS" stamp and a tab, 20 characters in all, which
  // substr(20) drops below.
  std::regex stamp("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\t");
  EXPECT_TRUE(std::regex_search(lines[0], stamp));
  EXPECT_EQ(lines[0].substr(20), "Error\tCorvane Service\tAnother copy of the Corvane Server is already running !!!");
  // A newline in the message becomes a space, while a tab is kept.
  EXPECT_EQ(lines[1].substr(20), "Information\tThreadLib\ttwo lines\ttab");
}

TEST(EventLogTest, ConcurrentProcessesNeverInterleave) {
  test::ScopedMachineRoot root;
  constexpr int kEntries = 200;
  const std::string text(300, 'x');
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // Parent and child each write 200 entries of 300 characters to the same file at the same time.
  for (int i = 0; i < kEntries; ++i) ReportEvent(child == 0 ? "Child" : "Parent", EventType::Information, text.c_str());
  // _exit ends the child without running atexit handlers or static destructors.
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  std::vector<std::string> lines = Lines(root / "events.log");
  ASSERT_EQ(lines.size(), 2u * kEntries);
  // Every line's last field must be exactly 300 characters, so no entry was split or mixed with
  // another.
  for (const std::string& line : lines) ASSERT_EQ(line.size() - line.rfind('\t') - 1, text.size()) << line;
}

TEST(MachineRootTest, ResolvesByEnvironmentThenUser) {
  // A value from the environment wins, minus its trailing slash; an empty value counts as unset.
  EXPECT_EQ(ResolveMachineRoot("/srv/corvane/", false, "/home/ann"), "/srv/corvane");
  EXPECT_EQ(ResolveMachineRoot("", false, "/home/ann"), "/home/ann/.local/state/corvane");
  // When the second argument is true the root is /var/lib/corvane; otherwise it is a state folder
  // under the given home.
  EXPECT_EQ(ResolveMachineRoot(nullptr, true, "/root"), "/var/lib/corvane");
  EXPECT_EQ(ResolveMachineRoot(nullptr, false, "/home/ann"), "/home/ann/.local/state/corvane");
}

TEST(MachineRootTest, CreatedOnFirstUseWithPrivatePipes) {
  test::TempDir dir;
  std::string wanted = dir / "a/b/root";
  // The trailing slash is dropped, and the missing parents a/b are created on first use.
  setenv("CORVANE_ROOT", (wanted + "/").c_str(), 1);
  EXPECT_EQ(MachineRoot(), wanted);
  EXPECT_EQ(MachinePath("registry.reg"), wanted + "/registry.reg");
  struct stat info {};
  ASSERT_EQ(stat((wanted + "/locks").c_str(), &info), 0);
  ASSERT_EQ(stat((wanted + "/pipes").c_str(), &info), 0);
  // The pipes directory grants others no access at all.
  EXPECT_EQ(info.st_mode & S_IRWXO, 0u);
  unsetenv("CORVANE_ROOT");
}

}  // namespace
}  // namespace corvane::platform
