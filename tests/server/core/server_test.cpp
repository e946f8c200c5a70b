// The Server object in this process: single instance, host lookups, console control, stop.
#include "server/core/server.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "server/core/console_mode.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ServerTest, StartsOnceFillsHostFieldsAndRefusesASecondCopy) {
  test::ScopedMachineRoot root;
  std::ofstream(root / "registry.reg") << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Talbrook\\Corvane Server\\ServiceOptions]\n"
                                          "\"MaxUser\"=dword:00000009\n\n";
  Server first;
  ASSERT_EQ(first.Prepare(), 1u);
  EXPECT_FALSE(first.LocalAddress().Empty());
  EXPECT_FALSE(first.LocalHostName().Empty());
  EXPECT_EQ(first.Options().MaxUser(), 9u);
  EXPECT_TRUE(first.Options().Loaded());

  const std::string registry = ReadFile(root / "registry.reg");
  {
    Server second;
    EXPECT_EQ(second.Prepare(), 0u);
    EXPECT_FALSE(second.Options().Loaded());
    EXPECT_EQ(second.Stop(), 1u);  // saves nothing: it never loaded
  }
  EXPECT_EQ(ReadFile(root / "registry.reg"), registry);
  EXPECT_NE(ReadFile(root / "events.log")
                .find("\tError\tCorvane Service\tAnother copy of the Corvane Server is already running !!!\n"),
            std::string::npos);

  // What the running server holds in memory reaches the registry at stop.
  OptionValues values = first.Options().Get();
  values.max_user = 11;
  first.Options().Set(values);
  EXPECT_EQ(first.Stop(), 1u);
  EXPECT_NE(ReadFile(root / "registry.reg").find("\"MaxUser\"=dword:0000000b\n"), std::string::npos);

  // The mutex is free again once the first has stopped.
  Server third;
  EXPECT_EQ(third.Prepare(), 1u);
  third.Stop();
}

TEST(ServerTest, ConsoleHandlerTakesOnlyCtrlCAndCtrlBreak) {
  test::ScopedMachineRoot root;
  Server server;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(ConsoleCtrlHandler(server, 0));
  EXPECT_TRUE(ConsoleCtrlHandler(server, 1));  // a second press: printed again, no further effect
  EXPECT_FALSE(ConsoleCtrlHandler(server, 2));  // close, log-off, shutdown: not handled
  EXPECT_FALSE(ConsoleCtrlHandler(server, 6));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Stopping ...\nStopping ...\n");
  server.WaitForStop();  // released once: returns at once
}

}  // namespace
}  // namespace corvane
