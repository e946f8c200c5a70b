// ServiceOptions against the registry file: defaults, write-back of missing values, bad values.
#include "server/core/service_options.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "tests/support/temp_dir.h"

namespace corvane {
namespace {

using platform::Hive;
using platform::Registry;

// REGEDIT4 line, blank line, then the option key's header; tests append values after it.
const std::string kHeader = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Talbrook\\Corvane Server\\ServiceOptions]\n";

class ServerOptionsTest : public ::testing::Test {
 protected:
  // Switches into work_/run because the directory options default to the working directory. The
  // destructor restores the previous directory for later tests.
  ServerOptionsTest() : old_directory_(std::filesystem::current_path()) {
    std::filesystem::create_directories(work_ / "run");
    std::filesystem::current_path(work_ / "run");
  }
  ~ServerOptionsTest() override { std::filesystem::current_path(old_directory_); }

  // A missing file gives an empty string, since nothing is copied from the unopened stream.
  std::string Registry() const {
    std::ifstream in(root_ / "registry.reg", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void WriteRegistry(const std::string& text) { std::ofstream(root_ / "registry.reg", std::ios::binary) << text; }
  // The form the directory defaults take: the working directory plus a trailing slash.
  std::string Cwd() const { return work_ / "run/"; }

  test::ScopedMachineRoot root_;
  test::TempDir work_;
  std::filesystem::path old_directory_;
};

// All nine defaults are written back after the header in this fixed order, ending with a blank
// line. MaxUser 0x7d0 is 2000. Load returns 1, and Loaded turns true only after it.
TEST_F(ServerOptionsTest, EmptyKeyReceivesAllNineDefaults) {
  WriteRegistry(kHeader);
  ServiceOptions options;
  EXPECT_FALSE(options.Loaded());
  EXPECT_EQ(options.Load(), 1u);
  EXPECT_TRUE(options.Loaded());
  EXPECT_EQ(Registry(), kHeader +
                            "\"WelcomeMessage\"=\"Welcome to Corvane Server !!!\"\n"
                            "\"MaxUser\"=dword:000007d0\n"
                            "\"UserInfoDirectory\"=\"" + Cwd() + "\"\n"
                            "\"AccountDirectory\"=\"" + Cwd() + "\"\n"
                            "\"LoggingEnabled\"=dword:00000001\n"
                            "\"LogFileCreationDayOfWeek\"=dword:00000007\n"
                            "\"LogFileCreationHour\"=dword:00000000\n"
                            "\"LogFileCreationMinute\"=dword:00000000\n"
                            "\"LogDirectory\"=\"" + Cwd() + "\"\n\n");
  OptionValues values = options.Get();
  EXPECT_EQ(values.welcome_message, "Welcome to Corvane Server !!!");
  EXPECT_EQ(values.max_user, 2000u);
  EXPECT_EQ(values.logging_enabled, 1u);
  EXPECT_EQ(values.log_file_creation_day_of_week, 7u);
  EXPECT_EQ(values.account_directory, Cwd().c_str());
  EXPECT_EQ(values.log_directory, Cwd().c_str());
}

TEST_F(ServerOptionsTest, OnlyTheMissingValueTakesItsDefault) {
  // Only LogFileCreationHour is absent. It takes 0 and is written back, giving nine names.
  // LoggingEnabled 0 stays 0 instead of the default 1, and minute 0x1e stays 30.
  WriteRegistry(kHeader +
                "\"WelcomeMessage\"=\"Hello\"\n\"MaxUser\"=dword:00000005\n"
                "\"UserInfoDirectory\"=\"/srv/info/\"\n\"AccountDirectory\"=\"/srv/accounts/\"\n"
                "\"LoggingEnabled\"=dword:00000000\n\"LogFileCreationDayOfWeek\"=dword:00000003\n"
                "\"LogFileCreationMinute\"=dword:0000001e\n\"LogDirectory\"=\"/srv/logs/\"\n");
  ServiceOptions options;
  options.Load();
  OptionValues values = options.Get();
  EXPECT_EQ(values.log_file_creation_hour, 0u);
  EXPECT_EQ(values.logging_enabled, 0u);
  EXPECT_EQ(values.log_file_creation_day_of_week, 3u);
  EXPECT_EQ(values.log_file_creation_minute, 30u);
  EXPECT_EQ(values.max_user, 5u);
  EXPECT_EQ(values.welcome_message, "Hello");
  EXPECT_EQ(values.user_info_directory, "/srv/info/");
  EXPECT_EQ(Registry::QueryDword(Hive::LocalMachine, ServiceOptions::kKey, "LogFileCreationHour"), 0u);
  EXPECT_EQ(Registry::ValueNames(Hive::LocalMachine, ServiceOptions::kKey).size(), 9u);
}

TEST_F(ServerOptionsTest, UnreadableValuesCountAsMissing) {
  // The 2047-character value is kept whole. One character more makes LogDirectory count as
  // missing, so the default is used and written back.
  const std::string longest(2047, 'w');
  // The garbage line is skipped. "dword:zz" and a string where a number belongs both count as
  // missing, so they take the defaults 2000 and 1, and LoggingEnabled is rewritten as a dword. A
  // hex(1) value, the file form of a string type, is read as a string.
  WriteRegistry(kHeader + "garbage\n\"MaxUser\"=dword:zz\n\"LoggingEnabled\"=\"yes\"\n" +
                "\"AccountDirectory\"=\"" + longest + "\"\n" + "\"LogDirectory\"=\"" + longest + "x\"\n" +
                "\"WelcomeMessage\"=hex(1):48,69,00\n");
  ServiceOptions options;
  options.Load();
  OptionValues values = options.Get();
  EXPECT_EQ(values.welcome_message, "Hi");
  EXPECT_EQ(values.max_user, 2000u);
  EXPECT_EQ(values.logging_enabled, 1u);  // a text where a number belongs
  EXPECT_EQ(values.account_directory.Length(), 2047u);
  EXPECT_EQ(values.log_directory, Cwd().c_str());  // 2048 bytes do not fit the buffer
  EXPECT_EQ(Registry::QueryString(Hive::LocalMachine, ServiceOptions::kKey, "LogDirectory"), Cwd());
  EXPECT_EQ(Registry::QueryDword(Hive::LocalMachine, ServiceOptions::kKey, "LoggingEnabled"), 1u);
}

TEST_F(ServerOptionsTest, WithoutTheKeyNothingIsWritten) {
  // Only another key under the product exists. Load fills defaults in memory, but neither Load nor
  // Save touches the file.
  WriteRegistry("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Talbrook\\Corvane Server\\Installation]\n\n");
  const std::string before = Registry();
  ServiceOptions options;
  options.Load();
  EXPECT_EQ(options.Get().max_user, 2000u);
  EXPECT_EQ(options.Get().log_directory, Cwd().c_str());
  options.Save();
  EXPECT_EQ(Registry(), before);
}

// Set changes memory only: the file keeps MaxUser 5 until Save. A fresh object loading afterwards
// sees 7, the new log directory, and the welcome text's high-bit bytes unchanged.
TEST_F(ServerOptionsTest, SaveWritesTheValuesHeldInMemory) {
  WriteRegistry(kHeader + "\"MaxUser\"=dword:00000005\n");
  ServiceOptions options;
  options.Load();
  OptionValues values = options.Get();
  values.max_user = 7;
  values.welcome_message = "Gr\xfc\xdf Gott";
  values.log_directory = "/var/log/corvane/";
  options.Set(values);
  // Changes stay in memory until the save.
  EXPECT_EQ(Registry::QueryDword(Hive::LocalMachine, ServiceOptions::kKey, "MaxUser"), 5u);
  options.Save();
  ServiceOptions reread;
  reread.Load();
  EXPECT_EQ(reread.MaxUser(), 7u);
  EXPECT_EQ(reread.WelcomeMessage(), "Gr\xfc\xdf Gott");
  EXPECT_EQ(reread.LogDirectory(), "/var/log/corvane/");
}

TEST_F(ServerOptionsTest, RootDirectoryIsTakenUnchanged) {
  WriteRegistry(kHeader);
  // With "/" as the working directory, the default directory stays "/" and gets no second slash.
  std::filesystem::current_path("/");
  ServiceOptions options;
  options.Load();
  EXPECT_EQ(options.AccountDirectory(), "/");
  EXPECT_EQ(Registry::QueryString(Hive::LocalMachine, ServiceOptions::kKey, "UserInfoDirectory"), "/");
}

}  // namespace
}  // namespace corvane
