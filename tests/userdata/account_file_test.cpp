/*
 * Tests the reading and rewriting of account files. ReadAccountHead reports whether lines one and
 * two can be read, taking the verifier from line two; with its flag set it also gathers the
 * following lines, which ComposePasswordChange turns into the rewritten file. ParseAccountFields
 * and ComposeAccountFile turn a whole file into fields and back, and ReplaceFileAtomically writes
 * fresh contents in place of a file. Each test writes its inputs into its own temporary directory
 * through Write and reads results back with Contents. Failures are forced with missing paths, a
 * directory in place of a file, a lock held through another descriptor and a lowered file size
 * limit.
 */
#include "userdata/account_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/temp_dir.h"
#include "userdata/file_replace.h"

namespace corvane {
namespace {

class AccountFileTest : public ::testing::Test {
 protected:
  // Writes the bytes unchanged in binary mode, replacing any earlier file of that name, and
  // returns the full path.
  String Write(const std::string& bytes, const char* name = "a.acc") {
    std::string path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return String(path);
  }
  static std::string Contents(const String& path) {
    std::ifstream in(path.Text(), std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }
  // Removed with everything in it when the fixture goes, so tests share no files.
  test::TempDir dir_;
};

TEST_F(AccountFileTest, ServerReadsLinesOneAndTwo) {
  struct Case {
    const char* label;
    std::string bytes;
    AccountRead result;
    const char* verifier;
  } cases[] = {
      {"CR LF", "Bob\r\npw\r\nB\r\nS\r\n\r\n\r\n", AccountRead::kRead, "pw"},
      {"LF only", "Bob\npw\nB\n", AccountRead::kRead, "pw"},
      {"two lines, nothing more", "Bob\r\npw\r\n", AccountRead::kRead, "pw"},
      {"text ends at the first CR", "Bob\r\np\rw\r\n", AccountRead::kRead, "p"},
      {"empty line 2", "Bob\r\n\r\n", AccountRead::kRead, ""},
      {"line 2 of 255 bytes with LF", "Bob\n" + std::string(255, 'x') + "\n", AccountRead::kRead, nullptr},
      {"single line", "Bob\r\n", AccountRead::kUnreadable, nullptr},
      {"line 2 without line end", "Bob\r\npw", AccountRead::kUnreadable, nullptr},
      {"over-long line 2", "Bob\r\n" + std::string(255, 'x') + "\r\n", AccountRead::kUnreadable, nullptr},
      {"over-long line 1", std::string(300, 'n') + "\r\npw\r\n", AccountRead::kUnreadable, nullptr},
      {"empty file", "", AccountRead::kUnreadable, nullptr},
  };
  // A null verifier skips the text check. Line two made of 255 bytes and LF reads, but the same
  // bytes with CR LF are unreadable, so the CR counts against the line's length limit; text after
  // a lone CR is cut off.
  for (const Case& c : cases) {
    AccountFileHead head;
    // false: the lines after line two are not gathered.
    EXPECT_EQ(ReadAccountHead(Write(c.bytes), false, &head), c.result) << c.label;
    if (c.result == AccountRead::kRead && c.verifier) {
      EXPECT_EQ(head.verifier_text, c.verifier) << c.label;
    }
  }
}

TEST_F(AccountFileTest, FilesThatDoNotOpen) {
  AccountFileHead head;
  EXPECT_EQ(ReadAccountHead(String(dir_ / "missing.acc"), false, &head), AccountRead::kNotOpened);
  EXPECT_EQ(ReadAccountHead(String(dir_ / "no/such/dir/x.acc"), false, &head), AccountRead::kNotOpened);
  std::filesystem::create_directory(dir_ / "dir.acc");
  EXPECT_EQ(ReadAccountHead(String(dir_ / "dir.acc"), false, &head), AccountRead::kNotOpened);
  // An empty path also reports kNotOpened.
  EXPECT_EQ(ReadAccountHead(String(), false, &head), AccountRead::kNotOpened);

  // Held exclusively by another writer: does not open, as with a sharing violation.
  String path = Write("Bob\r\npw\r\n");
  // Another descriptor takes an exclusive flock. ReadAccountHead then fails to open the file, and
  // succeeds once that descriptor is closed.
  int holder = ::open(path.Text(), O_RDONLY);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  EXPECT_EQ(ReadAccountHead(path, false, &head), AccountRead::kNotOpened);
  ::close(holder);
  EXPECT_EQ(ReadAccountHead(path, false, &head), AccountRead::kRead);
}

// The rewrite keeps line one and lines three to thirteen with their own line ends, writes the new
// verifier followed by CR LF, and drops line fourteen and any after it.
TEST_F(AccountFileTest, PasswordChangeKeepsLinesOneAndThreeToThirteen) {
  std::string lines3to13;
  for (int i = 3; i <= 13; ++i) lines3to13 += "line " + std::to_string(i) + "\r\n";
  struct Case {
    const char* label;
    std::string line1, line2, tail, dropped;
  } cases[] = {
      {"six lines", "Bob\r\n", "old\r\n", "First\r\nLast\r\ncomment\r\nbob@example.org\r\n", ""},
      {"fourteen lines lose the fourteenth", "Bob\r\n", "old\r\n", lines3to13, "line 14\r\n"},
      {"LF-only ends kept as they are", "Bob\n", "old\n", "a\nb\r\nc\n", ""},
      {"last line without line end", "Bob\r\n", "old\r\n", "a\r\nno end", ""},
      {"long comment kept whole", "Bob\r\n", "old\r\n", "a\r\nb\r\n" + std::string(400, 'c') + "\r\nd\r\n", ""},
      {"only two lines", "Bob\r\n", "old\r\n", "", ""},
  };
  for (const Case& c : cases) {
    String path = Write(c.line1 + c.line2 + c.tail + c.dropped);
    AccountFileHead head;
    // true: the tail is gathered for the rewrite, and tail_complete reports that all of it fit.
    ASSERT_EQ(ReadAccountHead(path, true, &head), AccountRead::kRead) << c.label;
    EXPECT_TRUE(head.tail_complete) << c.label;
    // For example, "Bob\n" + "old\n" + "a\nb\r\nc\n" becomes "Bob\n" + "NEW\r\n" + "a\nb\r\nc\n".
    EXPECT_EQ(ComposePasswordChange(head, "NEW"), c.line1 + "NEW\r\n" + c.tail) << c.label;
  }
}

TEST_F(AccountFileTest, OversizedTailIsReportedIncomplete) {
  AccountFileHead head;
  // The tail is 10 bytes over kMaxAccountTail. The head still reads and the verifier is still
  // found; only tail_complete is false.
  String path = Write("Bob\r\npw\r\n" + std::string(kMaxAccountTail + 10, 'x'));
  ASSERT_EQ(ReadAccountHead(path, true, &head), AccountRead::kRead);
  EXPECT_FALSE(head.tail_complete);
  EXPECT_EQ(head.verifier_text, "pw");
}

// Parsing succeeds (1) with at least six lines, a non-empty name and a non-empty line two, and the
// last line may lack its line end; a name of 65 bytes is refused.
TEST_F(AccountFileTest, LedgeristFields) {
  struct Case {
    const char* label;
    std::string bytes;
    uint32_t ok;
  } cases[] = {
      {"six lines", "Bob\r\npw\r\nB\r\nS\r\nc\r\ne@x\r\n", 1},
      {"empty personal fields", "Bob\r\npw\r\n\r\n\r\n\r\n\r\n", 1},
      {"last line without end", "Bob\r\npw\r\n\r\n\r\n\r\ne@x", 1},
      {"LF only", "Bob\npw\nB\nS\nc\ne@x\n", 1},
      {"five lines", "Bob\r\npw\r\nB\r\nS\r\nc\r\n", 0},
      {"empty name", "\r\npw\r\nB\r\nS\r\nc\r\ne\r\n", 0},
      {"name of 65", std::string(65, 'n') + "\r\npw\r\n\r\n\r\n\r\n\r\n", 0},
      {"empty line 2", "Bob\r\n\r\n\r\n\r\n\r\n\r\n", 0},
  };
  for (const Case& c : cases) {
    AccountFields fields;
    EXPECT_EQ(ParseAccountFields(c.bytes, &fields), c.ok) << c.label;
  }

  AccountFields fields;
  // A first name of 70 bytes and a comment of 200 bytes are cut to 64 and 128 bytes rather than
  // refused, and the line after the email is ignored.
  ASSERT_EQ(ParseAccountFields("Bob\r\npw\r\n" + std::string(70, 'f') + "\r\nL\r\n" + std::string(200, 'c') +
                                   "\r\ne@x\r\nextra\r\n",
                               &fields),
            1u);
  EXPECT_EQ(fields.user_name, "Bob");
  EXPECT_EQ(fields.verifier, "pw");
  EXPECT_EQ(fields.first_name.Length(), 64u);
  EXPECT_EQ(fields.last_name, "L");
  EXPECT_EQ(fields.comment.Length(), 128u);
  EXPECT_EQ(fields.email, "e@x");
  // Composing writes the six fields, each ended with CR LF, so whatever line ends the input had,
  // the result uses CR LF.
  EXPECT_EQ(ComposeAccountFile(fields),
            "Bob\r\npw\r\n" + std::string(64, 'f') + "\r\nL\r\n" + std::string(128, 'c') + "\r\ne@x\r\n");

  String path = Write(ComposeAccountFile(fields), "b.acc");
  AccountFields again;
  // Reads the file at the path and parses it; a missing file gives 0.
  ASSERT_EQ(ReadAccountFields(path, &again), 1u);
  EXPECT_EQ(again.comment, fields.comment);
  EXPECT_EQ(ReadAccountFields(String(dir_ / "missing.acc"), &again), 0u);
}

TEST_F(AccountFileTest, ReplaceWritesWholeFileAndKeepsMode) {
  String path = Write("old contents\r\n");
  ::chmod(path.Text(), 0640);
  ASSERT_EQ(ReplaceFileAtomically(path, "new\r\n"), 1u);
  EXPECT_EQ(Contents(path), "new\r\n");
  // The 0640 mode of the old file (owner read and write, group read) survives the replacement.
  EXPECT_EQ(std::filesystem::status(path.Text()).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read);
  // Fails with 0 when the parent directory does not exist.
  EXPECT_EQ(ReplaceFileAtomically(String(dir_ / "no/dir/x.acc"), "x"), 0u);
  // Nothing but the file itself is left in the directory.
  int entries = 0;
  // Only a.acc is counted, so no temporary file is left beside it.
  for (auto& e : std::filesystem::directory_iterator(dir_.Path())) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1);
}

TEST_F(AccountFileTest, ReplaceMakesNewFilesOwnerOnly) {
  // Account files hold password verifiers: a new one is never readable by others, even with a
  // permissive umask.
  mode_t old_mask = ::umask(0);
  // Even with umask 0 the new file must come out as owner read and write only.
  String path(dir_ / "new.acc");
  uint32_t result = ReplaceFileAtomically(path, "Bob\r\n");
  ::umask(old_mask);
  // The umask is restored before this check, so a failed assertion cannot leave the process mask
  // at 0.
  ASSERT_EQ(result, 1u);
  EXPECT_EQ(std::filesystem::status(path.Text()).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(AccountFileTest, FailedReplaceLeavesOldFileWhole) {
  const std::string old_contents = "Bob\r\nold\r\nFirst\r\nLast\r\n\r\n\r\n";
  String path = Write(old_contents);
  // A write that fails part-way: the file size limit stops the fresh file after 8 bytes.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  // SIGXFSZ is ignored above, so a write past the limit fails with an error instead of ending the
  // process.
  struct rlimit old_limit;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit small = old_limit;
  small.rlim_cur = 8;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // 200 bytes cannot fit under the 8-byte limit, so the write stops part-way. The limit and the
  // handler are restored before the checks below.
  uint32_t result = ReplaceFileAtomically(path, std::string(200, 'n'));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(result, 0u);
  // The old file is untouched, byte for byte.
  EXPECT_EQ(Contents(path), old_contents);
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir_.Path())) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1) << "the fresh file is removed";
}

}  // namespace
}  // namespace corvane
