/*
 * Tests for the account store against a scratch machine root: each test makes an accounts
 * directory there, points the service options at it and starts the store, and teardown checks that
 * the store's lock table is empty before stopping it. Tests write account files straight to disk,
 * call the store's requests (password checks, existence, password changes, notes mailboxes and raw
 * Send word lists), then compare the answers and the bytes left on disk. The Verify helper also
 * checks the lock table after every single request. One test runs reader threads against a
 * password change to show readers never catch the file missing.
 */
#include "server/userdata/account_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "runtime/thread_lib.h"
#include "tests/support/account_files.h"
#include "tests/support/temp_dir.h"
#include "userdata/password_verifier.h"
#include "userdata/user_path.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

class AccountStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts the thread library before the store; the reader threads in the concurrency
    // test call it again on their own threads.
    ASSERT_NE(ThreadLibInit(997), 0u);
    accounts_ = root_.Path() + "/accounts/";
    fs::create_directories(accounts_);
    OptionValues values = options_.Get();
    // The options are copied, changed and set back before Start, so the store sees the scratch
    // directory from its first request.
    values.account_directory = String(accounts_);
    options_.Set(values);
    ASSERT_EQ(store_.Start(), 1u);
  }
  void TearDown() override {
    // A lock left in the table here means some request above did not release its account.
    EXPECT_EQ(store_.LockCount(), 0u) << "the lock table is empty once requests are done";
    store_.Stop();
  }

  // The path of a user's file with the given extension under accounts_, as UserFilePath builds it,
  // so tests can check files the store made.
  std::string PathOf(const String& name, const char* extension) {
    return UserFilePath(String(accounts_), name, extension).Std();
  }
  // Writes the account file of `name`, making its directories.
  std::string MakeAccount(const String& name, const std::string& contents) {
    return test::WriteAccountFile(accounts_, name, contents);
  }
  static std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }
  // Builds real verifier text for a password; the test fails if MakeVerifier does not answer 1.
  static std::string Verifier(const char* password) {
    String v;
    EXPECT_EQ(MakeVerifier(password, &v), 1u);
    return v.Std();
  }
  // The request's answer and its VerifyResult, as "answer/result".
  std::string Verify(const String& name, const String& password) {
    // 99 is a value no case expects, so a request that never writes its result shows up as an
    // answer ending in "/99".
    VerifyResult result = static_cast<VerifyResult>(99);
    uint32_t answer = store_.VerifyPassword(name, password, &result);
    EXPECT_EQ(store_.LockCount(), 0u);
    return std::to_string(answer) + "/" + std::to_string(result);
  }
  // Counts regular files at any depth, so a test can prove no extra file was left beside an
  // account.
  size_t FilesUnder(const std::string& dir) {
    size_t n = 0;
    for (auto& e : fs::recursive_directory_iterator(dir)) n += e.is_regular_file();
    return n;
  }

  // Members are built in declaration order, so options_ exists before store_ takes it by reference
  // in its initialiser.
  test::ScopedMachineRoot root_;
  std::string accounts_;
  ServiceOptions options_;
  AccountStore store_{options_};
};

TEST_F(AccountStoreTest, VerifyPasswordResults) {
  // Name line, verifier line, then further lines that a check must not depend on.
  MakeAccount("Bob", "Bob\r\n" + Verifier("pw") + "\r\nBob\r\nSmith\r\n\r\n\r\n");
  MakeAccount("carol", "carol\r\nClear\r\n\r\n\r\n\r\n\r\n");
  MakeAccount("lf", "lf\nClear\nx\n");
  MakeAccount("single", "single\r\n");
  MakeAccount("long2", "long2\r\n" + std::string(255, 'x') + "\r\n\r\n");
  std::string fourteen = "fourteen\r\nClear\r\n";
  // With the name and password lines, the extra lines l3 to l14 make fourteen lines in all.
  for (int i = 3; i <= 14; ++i) fourteen += "l" + std::to_string(i) + "\r\n";
  MakeAccount("fourteen", fourteen);
  MakeAccount("look", "look\r\n{CV1}$argon2id$junk\r\n\r\n\r\n\r\n\r\n");
  // With a directory at the account file's path, the case below expects the answer for a missing
  // account.
  fs::create_directories(PathOf("dir", kAccountExtension));  // a directory where the file belongs

  struct Case {
    const char* label;
    String name, password;
    // In these cases result 0 goes with answer 1, result 1 with a refused password or an empty or
    // blank name, and result 2 with a missing or unopenable account.
    const char* expected;  // answer/result
  } cases[] = {
      {"verifier", "Bob", "pw", "1/0"},
      {"name case and blanks do not matter", "  BOB ", "pw", "1/0"},
      {"wrong password", "Bob", "PW", "0/1"},
      {"old-style line", "carol", "Clear", "1/0"},
      {"old-style line is case-sensitive", "carol", "clear", "0/1"},
      {"LF-only line ends", "lf", "Clear", "1/0"},
      {"fourteen lines", "fourteen", "Clear", "1/0"},
      {"single line", "single", "x", "0/1"},
      {"over-long line 2", "long2", std::string(255, 'x').c_str(), "0/1"},
      {"line 2 merely looks like a verifier", "look", "{CV1}$argon2id$junk", "0/1"},
      {"no account", "nobody", "pw", "0/2"},
      {"account path is a directory", "dir", "pw", "0/2"},
      {"empty name", "", "pw", "0/1"},
      {"blank name", "   ", "pw", "0/1"},
      {"empty password", "Bob", "", "0/1"},
  };
  for (const Case& c : cases) EXPECT_EQ(Verify(c.name, c.password), c.expected) << c.label;
}

TEST_F(AccountStoreTest, FileHeldByAnotherProgramCountsAsNoAccount) {
  std::string path = MakeAccount("held", "held\r\nClear\r\n");
  // An exclusive flock held by another open file on the account; while it is held, every request
  // treats the account as absent.
  int holder = ::open(path.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  EXPECT_EQ(Verify("held", "Clear"), "0/2");
  EXPECT_EQ(store_.AccountExists("held"), 0u);
  EXPECT_EQ(store_.ChangePassword("held", "Clear", "held", "new"), 0u);
  ::close(holder);
  // Once the holder closes, the same password is accepted and the file is unchanged, so the
  // refused change wrote nothing.
  EXPECT_EQ(Verify("held", "Clear"), "1/0");
  EXPECT_EQ(Contents(path), "held\r\nClear\r\n");
}

TEST_F(AccountStoreTest, AccountExists) {
  MakeAccount("Bob", "Bob\r\npw\r\n");
  MakeAccount("single", "single\r\n");
  fs::create_directories(PathOf("dir", kAccountExtension));
  EXPECT_EQ(store_.AccountExists("bob"), 1u);
  // A file of only one line still counts as an account, though a password check on it is refused.
  EXPECT_EQ(store_.AccountExists("single"), 1u) << "opening is enough";
  EXPECT_EQ(store_.AccountExists("nobody"), 0u);
  EXPECT_EQ(store_.AccountExists("dir"), 0u);
  EXPECT_EQ(store_.AccountExists(""), 0u);
  EXPECT_EQ(store_.AccountExists("  "), 0u);
}

TEST_F(AccountStoreTest, ChangePasswordKeepsOtherLinesAndReplacesOldStyleLine) {
  std::string lines3to13;
  // Tabs, trailing spaces and the byte 0xE9 show that kept lines are copied byte for byte.
  for (int i = 3; i <= 13; ++i) lines3to13 += "line\t" + std::to_string(i) + " \xE9\r\n";
  // The name line keeps its trailing space; the file has fourteen lines, the last of which the
  // change drops.
  std::string path = MakeAccount("Bob", "Bob \r\nOld\r\n" + lines3to13 + "line 14\r\n");

  ASSERT_EQ(store_.ChangePassword("bob", "Old", "bob", "New pw"), 1u);
  std::string now = Contents(path);
  ASSERT_EQ(now.substr(0, 6), "Bob \r\n");
  size_t end2 = now.find("\r\n", 6);
  ASSERT_NE(end2, std::string::npos);
  EXPECT_TRUE(IsVerifierText(String(now.substr(6, end2 - 6))));
  EXPECT_EQ(now.substr(end2 + 2), lines3to13) << "lines 3 to 13 kept, the 14th dropped";
  EXPECT_EQ(Verify("bob", "New pw"), "1/0");
  EXPECT_EQ(Verify("bob", "Old"), "0/1");

  // And again, now from a verifier.
  ASSERT_EQ(store_.ChangePassword("bob", "New pw", "bob", "third"), 1u);
  EXPECT_EQ(Verify("bob", "third"), "1/0");
  now = Contents(path);
  EXPECT_EQ(now.substr(now.find("\r\n", 6) + 2), lines3to13);
  // Only the account file remains, so any temporary file used for the rewrite was moved into place
  // or removed.
  EXPECT_EQ(FilesUnder(accounts_), 1u) << "no fresh file left behind";
}

TEST_F(AccountStoreTest, ChangePasswordWithLfOnlyFileKeepsItsLineEnds) {
  std::string path = MakeAccount("lf", "lf\nClear\nFirst\nLast\n");
  ASSERT_EQ(store_.ChangePassword("lf", "Clear", "lf", "new"), 1u);
  std::string now = Contents(path);
  EXPECT_EQ(now.substr(0, 3), "lf\n");
  EXPECT_EQ(now.substr(now.find("\r\n") + 2), "First\nLast\n");
  EXPECT_EQ(Verify("lf", "new"), "1/0");
}

TEST_F(AccountStoreTest, RefusedChangesLeaveTheFileUntouched) {
  const std::string bob = "Bob\r\nOld\r\nB\r\nS\r\n\r\n\r\n";
  std::string bob_path = MakeAccount("Bob", bob);
  std::string single_path = MakeAccount("single", "single\r\n");
  std::string long_path = MakeAccount("long2", "long2\r\n" + std::string(300, 'x') + "\r\n");

  struct Case {
    const char* label;
    String name, old_password, new_name, new_password;
  } cases[] = {
      {"wrong old password", "Bob", "old", "Bob", "new"},
      {"empty new password", "Bob", "Old", "Bob", ""},
      {"empty old password", "Bob", "", "Bob", "new"},
      {"empty new name", "Bob", "Old", "", "new"},
      {"empty name", "", "Old", "Bob", "new"},
      {"blank name", "  ", "Old", "Bob", "new"},
      {"single line", "single", "x", "single", "new"},
      {"over-long line 2", "long2", std::string(300, 'x').c_str(), "long2", "new"},
      {"no account", "nobody", "Old", "nobody", "new"},
  };
  // Every refused change answers 0; the files are compared afterwards.
  for (const Case& c : cases)
    EXPECT_EQ(store_.ChangePassword(c.name, c.old_password, c.new_name, c.new_password), 0u) << c.label;
  EXPECT_EQ(Contents(bob_path), bob);
  EXPECT_EQ(Contents(single_path), "single\r\n");
  // A change for a missing account must not create one.
  EXPECT_FALSE(fs::exists(PathOf("nobody", kAccountExtension))) << "a missing account is not created";
  EXPECT_EQ(FilesUnder(accounts_), 3u);
}

TEST_F(AccountStoreTest, FailedRewriteLeavesOldFileWhole) {
  const std::string old_contents = "Bob\r\nOld\r\nFirst\r\nLast\r\ncomment\r\nbob@example.org\r\n";
  std::string path = MakeAccount("Bob", old_contents);
  // Writes past 40 bytes fail, so the new file (about 150 bytes) breaks off part-way.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit old_limit;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit small = old_limit;
  // The soft file size limit of 40 bytes lets the rewrite start but not finish.
  small.rlim_cur = 40;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  uint32_t changed = store_.ChangePassword("Bob", "Old", "Bob", "New");
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(changed, 0u);
  // The old file is intact byte for byte and no partial file is left beside it.
  EXPECT_EQ(Contents(path), old_contents);
  EXPECT_EQ(FilesUnder(accounts_), 1u);
  EXPECT_EQ(Verify("Bob", "Old"), "1/0");
}

TEST_F(AccountStoreTest, VerifyDuringChangeSeesOldOrNewPasswordNeverNoAccount) {
  MakeAccount("Bob", "Bob\r\n" + Verifier("old") + "\r\nB\r\nS\r\n\r\n\r\n");
  std::atomic<bool> changed{false};
  std::atomic<int> bad{0}, accepted{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      // Each std::thread starts the thread library before using the store.
      ThreadLibInit(997);
      bool refused_seen = false;
      int after_change = 0;
      // Each reader makes up to 60 checks and stops after three that began once the change was
      // done.
      for (int i = 0; i < 60 && after_change < 3; ++i) {
        // The flag is read before the request, so when it is set the change finished before this
        // check began.
        bool was_changed = changed.load();
        VerifyResult result = kNoAccount;
        uint32_t answer = store_.VerifyPassword("Bob", "old", &result);
        if (result == kNoAccount) ++bad;            // the file was never missing or half written
        if (answer == 1 && refused_seen) ++bad;     // once replaced, the old password stays refused
        if (answer == 1 && was_changed) ++bad;      // a check that began after the change
        if (answer == 0) refused_seen = true;
        accepted += answer;
        if (was_changed) ++after_change;
      }
    });
  }
  // The pause lets the readers accept the old password a few times first, which the accepted count
  // below confirms.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(store_.ChangePassword("Bob", "old", "Bob", "new"), 1u);
  // Set only after ChangePassword has returned.
  changed = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(accepted.load(), 0) << "readers ran before the change";
  EXPECT_EQ(Verify("Bob", "new"), "1/0");
}

TEST_F(AccountStoreTest, NotesAppendSizeReadAndClear) {
  MakeAccount("Bob", "Bob\r\npw\r\n");
  // With no notes file yet, the size reads 0.
  EXPECT_EQ(store_.NotesSize("Bob"), 0u) << "never received a note";

  const std::string first(10, 'a'), second(20, 'b');
  ASSERT_EQ(store_.AppendNotes("Bob", first.data(), 10), 1u);
  // Names in any letter case reach the same mailbox.
  ASSERT_EQ(store_.AppendNotes("bob", second.data(), 20), 1u);
  ASSERT_EQ(store_.NotesSize("BOB"), 30u);
  std::string buffer(30, '\0');
  ASSERT_EQ(store_.ReadNotes("Bob", buffer.data(), 30), 1u);
  EXPECT_EQ(buffer, first + second);
  std::string larger(31, '\0');
  // Asking for more bytes than the file holds fails instead of returning a short read.
  EXPECT_EQ(store_.ReadNotes("Bob", larger.data(), 31), 0u) << "more than the file holds";

  EXPECT_EQ(store_.ClearNotes("Bob"), 1u);
  EXPECT_EQ(store_.NotesSize("Bob"), 0u);
  // Clearing without bytes empties the mailbox but keeps its file.
  EXPECT_TRUE(fs::exists(PathOf("Bob", kNotesExtension)));

  // Clearing a user with no notes file makes an empty one.
  MakeAccount("carol", "carol\r\npw\r\n");
  EXPECT_EQ(store_.ClearNotes("carol"), 1u);
  EXPECT_EQ(fs::file_size(PathOf("carol", kNotesExtension)), 0u);
}

TEST_F(AccountStoreTest, NewMailboxesAreOwnerOnlyAndExistingOnesKeepTheirMode) {
  MakeAccount("Bob", "Bob\r\npw\r\n");
  MakeAccount("carol", "carol\r\npw\r\n");
  const std::string note = "hello";
  // A mask of 022 would still allow group and other read, so owner-only modes below cannot come
  // from the mask.
  mode_t old_mask = ::umask(022);
  ASSERT_EQ(store_.AppendNotes("Bob", note.data(), 5), 1u);
  ASSERT_EQ(store_.ClearNotes("carol"), 1u);
  ::umask(old_mask);
  const fs::perms owner_only = fs::perms::owner_read | fs::perms::owner_write;
  EXPECT_EQ(fs::status(PathOf("Bob", kNotesExtension)).permissions(), owner_only);
  EXPECT_EQ(fs::status(PathOf("carol", kNotesExtension)).permissions(), owner_only);

  // Widening the mode by hand, then appending and clearing, shows existing files keep their mode.
  fs::permissions(PathOf("Bob", kNotesExtension), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_EQ(store_.AppendNotes("Bob", note.data(), 5), 1u);
  ASSERT_EQ(store_.ClearNotes("Bob"), 1u);
  EXPECT_EQ(fs::status(PathOf("Bob", kNotesExtension)).permissions(), owner_only | fs::perms::group_read);
}

TEST_F(AccountStoreTest, NoteArrivingBetweenReadAndClearSurvives) {
  MakeAccount("Bob", "Bob\r\npw\r\n");
  const std::string delivered = "first note;", late = "late note";
  ASSERT_EQ(store_.AppendNotes("Bob", delivered.data(), delivered.size()), 1u);

  // A download: size, read, (the note travels to the client), then clear what was delivered.
  uint32_t size = store_.NotesSize("Bob");
  std::string buffer(size, '\0');
  ASSERT_EQ(store_.ReadNotes("Bob", buffer.data(), size), 1u);
  ASSERT_EQ(store_.AppendNotes("Bob", late.data(), late.size()), 1u);  // an upload meanwhile
  // Passing the delivered bytes clears only a leading match of them, so the note appended after
  // the read survives.
  ASSERT_EQ(store_.ClearNotes("Bob", buffer.data(), size), 1u);

  ASSERT_EQ(store_.NotesSize("Bob"), late.size());
  std::string rest(late.size(), '\0');
  ASSERT_EQ(store_.ReadNotes("Bob", rest.data(), rest.size()), 1u);
  EXPECT_EQ(rest, late);

  // A second download of the same bytes, cleared by the first already, removes nothing.
  EXPECT_EQ(store_.ClearNotes("Bob", buffer.data(), size), 1u);
  EXPECT_EQ(store_.NotesSize("Bob"), late.size());
  // Clearing exactly what is there empties the mailbox.
  EXPECT_EQ(store_.ClearNotes("Bob", rest.data(), rest.size()), 1u);
  EXPECT_EQ(store_.NotesSize("Bob"), 0u);
}

TEST_F(AccountStoreTest, NotesWithoutLeafDirectoryOrName) {
  const std::string note = "hello";
  char buffer[5];
  // "nobody" has no account and so no directory for its files; every notes request answers 0.
  EXPECT_EQ(store_.AppendNotes("nobody", note.data(), 5), 0u);
  EXPECT_EQ(store_.ClearNotes("nobody"), 0u);
  EXPECT_EQ(store_.NotesSize("nobody"), 0u);
  EXPECT_EQ(store_.ReadNotes("nobody", buffer, 5), 0u);
  // An empty or blank name never reaches the disk (no file named ".nts" appears).
  for (const char* name : {"", "   "}) {
    EXPECT_EQ(store_.AppendNotes(name, note.data(), 5), 0u);
    EXPECT_EQ(store_.ClearNotes(name), 0u);
    EXPECT_EQ(store_.NotesSize(name), 0u);
  }
  // No file at all appears anywhere under the machine root.
  EXPECT_EQ(FilesUnder(root_.Path()), 0u);
}

TEST_F(AccountStoreTest, UnknownCodesAndWrongWordCountsAreAnsweredWithZero) {
  MakeAccount("Bob", "Bob\r\npw\r\n");
  const String name = "Bob";
  // Send takes a list of words, the request code first and its arguments after; an unknown code
  // answers 0.
  EXPECT_EQ(store_.Send({999}), 0u);
  EXPECT_EQ(store_.Send({AccountStore::kAccountExists, reinterpret_cast<Word>(&name), 0}), 0u);
  EXPECT_EQ(store_.Send({AccountStore::kClearNotes, reinterpret_cast<Word>(&name), 0}), 0u);
  EXPECT_EQ(store_.Send({AccountStore::kAccountExists, 0}), 0u);
  // The direct call answers 1, so the zeros above come from the word lists and not from a missing
  // account.
  EXPECT_EQ(store_.AccountExists(name), 1u);
}

}  // namespace
}  // namespace corvane
