// The registry file: its exact text form, lenient reading, case rules and safe rewrites.
#include "platform/registry.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace corvane::platform {
namespace {

// The key most tests write under; later tests spell it in other cases or delete its parent to
// check case matching and tree removal.
const std::string kKey = "Software\\Talbrook\\Corvane Server\\ServiceOptions";

// Both helpers open registry.reg under root_ in binary mode, so line endings pass through
// unchanged and tests can compare exact bytes or plant malformed text.
class RegistryTest : public ::testing::Test {
 protected:
  std::string ReadFile() {
    std::ifstream in(root_ / "registry.reg", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void WriteFile(const std::string& text) {
    std::ofstream out(root_ / "registry.reg", std::ios::binary);
    out << text;
  }

  test::ScopedMachineRoot root_;
};

// Each key gets one bracketed section with its values in write order, followed by a blank line.
// Dwords are eight lowercase hex digits, so 2000 becomes 000007d0, and quotes and backslashes
// inside strings are escaped with a backslash.
TEST_F(RegistryTest, WritesTheExactTextForm) {
  ASSERT_TRUE(Registry::SetString(Hive::LocalMachine, kKey, "WelcomeMessage", "Welcome to Corvane Server !!!"));
  ASSERT_TRUE(Registry::SetDword(Hive::LocalMachine, kKey, "MaxUser", 2000));
  ASSERT_TRUE(Registry::SetString(Hive::LocalMachine, kKey, "Quoted", "a \"b\" C:\\dir\\"));
  // A string holding a newline and a byte above 0x7f is not written in quotes but as hex(1) bytes
  // ending with a closing 00.
  ASSERT_TRUE(Registry::SetString(Hive::LocalMachine, kKey, "Latin", "AB\xe9\n"));
  // An empty string is still written, as a pair of quotes, in its own CURRENT_USER section.
  ASSERT_TRUE(Registry::SetString(Hive::CurrentUser, "Software\\Talbrook", "Empty", ""));
  EXPECT_EQ(ReadFile(),
            "REGEDIT4\n\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Talbrook\\Corvane Server\\ServiceOptions]\n"
            "\"WelcomeMessage\"=\"Welcome to Corvane Server !!!\"\n"
            "\"MaxUser\"=dword:000007d0\n"
            "\"Quoted\"=\"a \\\"b\\\" C:\\\\dir\\\\\"\n"
            "\"Latin\"=hex(1):41,42,e9,0a,00\n"
            "\n"
            "[HKEY_CURRENT_USER\\Software\\Talbrook]\n"
            "\"Empty\"=\"\"\n"
            "\n");
  // And every form reads back to the same value.
  EXPECT_EQ(Registry::QueryString(Hive::LocalMachine, kKey, "Quoted"), "a \"b\" C:\\dir\\");
  EXPECT_EQ(Registry::QueryString(Hive::LocalMachine, kKey, "Latin"), "AB\xe9\n");
  EXPECT_EQ(Registry::QueryDword(Hive::LocalMachine, kKey, "MaxUser"), 2000u);
  EXPECT_EQ(Registry::QueryString(Hive::CurrentUser, "Software\\Talbrook", "Empty"), "");
  // The hives are apart, and a value of another type does not answer.
  EXPECT_FALSE(Registry::QueryString(Hive::CurrentUser, kKey, "WelcomeMessage"));
  // Type matters: a dword does not answer a string query, and a string does not answer a dword
  // query.
  EXPECT_FALSE(Registry::QueryString(Hive::LocalMachine, kKey, "MaxUser"));
  EXPECT_FALSE(Registry::QueryDword(Hive::LocalMachine, kKey, "WelcomeMessage"));
}

// Key paths and value names match ignoring case. A later write in another case updates the value,
// but the file keeps the first write's spelling, so there is one entry, not two.
TEST_F(RegistryTest, NamesMatchInAnyCaseAndKeepTheFirstCase) {
  ASSERT_TRUE(Registry::SetDword(Hive::LocalMachine, kKey, "LogFileCreationHour", 5));
  ASSERT_TRUE(Registry::SetDword(Hive::LocalMachine, "SOFTWARE\\talbrook\\CORVANE SERVER\\serviceoptions",
                                 "LOGFILECREATIONHOUR", 6));
  EXPECT_EQ(Registry::QueryDword(Hive::LocalMachine, "software\\TALBROOK\\corvane server\\ServiceOptions",
                                 "logfilecreationhour"),
            6u);
  // Only one name is listed, and it keeps its first spelling.
  EXPECT_EQ(Registry::ValueNames(Hive::LocalMachine, kKey), std::vector<std::string>{"LogFileCreationHour"});
  EXPECT_NE(ReadFile().find("[HKEY_LOCAL_MACHINE\\Software\\Talbrook\\Corvane Server\\ServiceOptions]\n"
                            "\"LogFileCreationHour\"=dword:00000006\n"),
            std::string::npos);
}

// Reading is lenient. CRLF line ends, a comment line, a value before any key section, a dword with
// non-hex digits, an unclosed quote and a garbage line are each accepted or skipped without
// spoiling the rest.
TEST_F(RegistryTest, ReadsCommentsCrLfAndHexFormsAndDropsMalformedLines) {
  WriteFile(
      "REGEDIT4\r\n\r\n"
      "; a comment\r\n"
      "\"Orphan\"=\"before any key\"\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Talbrook\\Corvane Server\\ServiceOptions]\r\n"
      "\"WelcomeMessage\"=\"Hi \\\"there\\\"\"\r\n"
      "\"MaxUser\"=dword:0000000A\r\n"
      "\"Broken\"=dword:xyz\r\n"
      "\"Unclosed\"=\"abc\r\n"
      "garbage line\r\n"
      "\"Hex\"=hex(1):43,56,\\\r\n"
      "  53,56,00\r\n"
      "\"Binary\"=hex:01,02\r\n"
      "\"LogDirectory\"=\"/var/log/\"\r\n");
  EXPECT_EQ(Registry::QueryString(Hive::LocalMachine, kKey, "WelcomeMessage"), "Hi \"there\"");
  // Upper-case hex digits are accepted, so 0000000A reads as 10.
  EXPECT_EQ(Registry::QueryDword(Hive::LocalMachine, kKey, "MaxUser"), 10u);
  // The hex(1) value spans two lines joined by the trailing backslash, and its bytes up to the
  // closing 00 form the string.
  EXPECT_EQ(Registry::QueryString(Hive::LocalMachine, kKey, "Hex"), "CVSV");
  EXPECT_EQ(Registry::QueryString(Hive::LocalMachine, kKey, "LogDirectory"), "/var/log/");
  EXPECT_FALSE(Registry::Query(Hive::LocalMachine, kKey, "Broken"));
  EXPECT_FALSE(Registry::Query(Hive::LocalMachine, kKey, "Unclosed"));
  EXPECT_FALSE(Registry::Query(Hive::LocalMachine, kKey, "Binary"));  // kept, but not a type we answer

  // The next write keeps every well-formed value (the binary one too) and drops the rest.
  ASSERT_TRUE(Registry::SetDword(Hive::LocalMachine, kKey, "LoggingEnabled", 0));
  // The rewrite uses LF only and lowercases the dword digits. It turns the plain hex(1) value into
  // a quoted string, keeps the binary value as it was, and drops the orphan, broken, unclosed and
  // garbage lines.
  EXPECT_EQ(ReadFile(),
            "REGEDIT4\n\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Talbrook\\Corvane Server\\ServiceOptions]\n"
            "\"WelcomeMessage\"=\"Hi \\\"there\\\"\"\n"
            "\"MaxUser\"=dword:0000000a\n"
            "\"Hex\"=\"CVSV\"\n"
            "\"Binary\"=hex:01,02\n"
            "\"LogDirectory\"=\"/var/log/\"\n"
            "\"LoggingEnabled\"=dword:00000000\n"
            "\n");
}

// A missing file reads as empty, and so does one that is not in the registry text form. The next
// write then starts a fresh file holding only the new value.
TEST_F(RegistryTest, MissingOrUnreadableFileGivesNothingAndIsRecreated) {
  EXPECT_FALSE(Registry::Query(Hive::LocalMachine, kKey, "MaxUser"));
  EXPECT_FALSE(Registry::KeyExists(Hive::LocalMachine, kKey));
  EXPECT_TRUE(Registry::ValueNames(Hive::LocalMachine, kKey).empty());

  // The explicit length of 20 keeps the embedded NUL bytes, which a plain C string would cut off.
  WriteFile(std::string("\0\x01\xff not a registry \0", 20));
  EXPECT_FALSE(Registry::Query(Hive::LocalMachine, kKey, "MaxUser"));
  ASSERT_TRUE(Registry::SetDword(Hive::LocalMachine, kKey, "MaxUser", 1));
  EXPECT_EQ(ReadFile(), "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\" + kKey + "]\n\"MaxUser\"=dword:00000001\n\n");
}

// DeleteValue matches names ignoring case and reports whether something was removed. DeleteKey
// removes a key together with every key below it.
TEST_F(RegistryTest, DeletesValuesAndWholeTrees) {
  ASSERT_TRUE(Registry::SetDword(Hive::LocalMachine, kKey, "A", 1));
  ASSERT_TRUE(Registry::SetDword(Hive::LocalMachine, kKey, "B", 2));
  ASSERT_TRUE(Registry::SetDword(Hive::LocalMachine, "Software\\Talbrook\\Corvane Server\\Installation", "C", 3));
  ASSERT_TRUE(Registry::SetDword(Hive::LocalMachine, "Software\\Talbrook Other", "D", 4));

  EXPECT_TRUE(Registry::DeleteValue(Hive::LocalMachine, kKey, "a"));
  EXPECT_FALSE(Registry::DeleteValue(Hive::LocalMachine, kKey, "a"));
  EXPECT_EQ(Registry::ValueNames(Hive::LocalMachine, kKey), std::vector<std::string>{"B"});

  EXPECT_TRUE(Registry::KeyExists(Hive::LocalMachine, "Software\\Talbrook\\Corvane Server"));
  // This removes both the ServiceOptions and the Installation keys below it.
  EXPECT_TRUE(Registry::DeleteKey(Hive::LocalMachine, "Software\\Talbrook\\Corvane Server"));
  EXPECT_FALSE(Registry::KeyExists(Hive::LocalMachine, kKey));
  EXPECT_FALSE(Registry::DeleteKey(Hive::LocalMachine, "Software\\Talbrook\\Corvane Server"));
  // A sibling whose name merely begins with the deleted key's name is not below it, so it
  // survives.
  EXPECT_EQ(Registry::QueryDword(Hive::LocalMachine, "Software\\Talbrook Other", "D"), 4u);
}

// Parent and child each write 20 distinct names at the same time. All 40 names appear only if
// neither process's rewrite of the file drops the other's values.
TEST_F(RegistryTest, ConcurrentWritersInTwoProcessesLoseNothing) {
  constexpr int kWrites = 20;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  bool in_child = child == 0;
  const char* prefix = in_child ? "Child" : "Parent";
  bool all = true;
  for (int i = 0; i < kWrites; ++i)
    all = Registry::SetDword(Hive::LocalMachine, kKey, prefix + std::to_string(i), i) && all;
  // _exit ends the child at once with a status the parent checks, without running the fixture's or
  // the test framework's cleanup in the child.
  if (in_child) _exit(all ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(all);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // 20 names from each process give 40.
  EXPECT_EQ(Registry::ValueNames(Hive::LocalMachine, kKey).size(), 2u * kWrites);
  EXPECT_EQ(Registry::QueryDword(Hive::LocalMachine, kKey, "Child19"), 19u);
}

// Under CURRENT_USER the Shell Folders key is answered from the XDG variables and user-dirs.dirs,
// not from the registry file. The environment is pointed at a temporary home and put back at the
// end.
TEST_F(RegistryTest, ShellFoldersComeFromTheXdgDirectories) {
  test::TempDir home;
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  std::string old_home = getenv("HOME") ? getenv("HOME") : "";
  setenv("HOME", home.Path().c_str(), 1);
  const std::string folders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
  // Programs is the applications directory under XDG_DATA_HOME.
  EXPECT_EQ(Registry::QueryString(Hive::CurrentUser, folders, "Programs"), home / "data/applications");
  // Without user-dirs.dirs, Desktop falls back to Desktop under HOME.
  EXPECT_EQ(Registry::QueryString(Hive::CurrentUser, folders, "Desktop"), home / "Desktop");
  std::filesystem::create_directories(home / "config");
  std::ofstream(home / "config/user-dirs.dirs") << "# comment\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n";
  // Once the file names XDG_DESKTOP_DIR, its value is used with $HOME expanded and the comment
  // line skipped. The value name also matches in lower case.
  EXPECT_EQ(Registry::QueryString(Hive::CurrentUser, folders, "desktop"), home / "Schreibtisch");
  // LOCAL_MACHINE has no such folders.
  EXPECT_FALSE(Registry::QueryString(Hive::LocalMachine, folders, "Desktop"));
  setenv("HOME", old_home.c_str(), 1);
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace corvane::platform
