/*
 * Checks two pieces that turn the account tree into a list. ScanAccounts walks a directory and
 * parses each account file it accepts into an AccountRecord, and SortAccounts, FindAccountNoCase
 * and FindAccount order and search the resulting vector. Files are laid down raw with PlaceFile,
 * so each case pins one acceptance rule: the suffix, the line count, empty fields or the name
 * length. Comparisons go through Names, which keeps only the user names in record order.
 */
#include "ledgerist/account_scanner.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "ledgerist/account_list.h"
#include "tests/ledgerist/ledgerist_test_support.h"

namespace corvane::ledgerist {
namespace {

using test::PlaceFile;

// Builds the six CRLF-terminated lines of an account file: name, verifier, first name, last name,
// comment and email.
std::string Account(const std::string& name, const std::string& email = std::string()) {
  return name + "\r\npw\r\nfirst\r\nlast\r\ncomment\r\n" + email + "\r\n";
}

std::vector<std::string> Names(const std::vector<AccountRecord>& records) {
  std::vector<std::string> names;
  for (const AccountRecord& record : records) names.push_back(record.userName);
  return names;
}

TEST(AccountScannerTest, ListsReadableAccountFilesAnywhereBelowTheDirectory) {
  test::AccountTrees trees;
  const std::string root = trees.Accounts();
  PlaceFile(root + "98/111/98/98_111_98_/98_111_98_.acc", Account("bob"));
  PlaceFile(root + "stray/deeper/still/Carol.ACC", Account("Carol"));  // any place, any case
  PlaceFile(root + "x.Acc", "dave\npw\n\n\n\n\n");                       // LF-only line ends
  PlaceFile(root + ".acc", Account("eve"));                              // four characters are enough
  // Each of these must be rejected: fewer than six lines, an empty name or verifier, a suffix
  // other than .acc, or a bare "acc" with no dot.
  const char* skipped[][2] = {
      {"one-line.acc", "bob\r\n"},
      {"five-lines.acc", "bob\r\npw\r\n\r\n\r\n\r\n"},
      {"empty-name.acc", "\r\npw\r\n\r\n\r\n\r\n\r\n"},
      {"empty-verifier.acc", "bob\r\n\r\n\r\n\r\n\r\n\r\n"},
      {"name.txt", "frank\r\npw\r\n\r\n\r\n\r\n\r\n"},
      {"acc", "gina\r\npw\r\n\r\n\r\n\r\n\r\n"},
  };
  for (const auto& file : skipped) PlaceFile(root + file[0], file[1]);
  // A 65-character name is one too many and that file is skipped; 64 characters are still
  // accepted.
  PlaceFile(root + "long-name.acc", Account(std::string(65, 'n')));
  PlaceFile(root + "longest-name.acc", Account(std::string(64, 'n')));

  std::vector<AccountRecord> records = ScanAccounts(root);
  std::vector<std::string> names = Names(records);
  std::sort(names.begin(), names.end());
  // Sorted here only to compare as a set; std::sort is case-sensitive, so "Carol" precedes "bob".
  EXPECT_EQ(names, (std::vector<std::string>{"Carol", "bob", "dave", "eve", std::string(64, 'n')}));

  for (const AccountRecord& record : records) {
    if (record.userName != "Carol") continue;
    // The record shows where the name says the file belongs, not where it was found.
    EXPECT_EQ(record.directory, root + "99/97/114/111/99_97_114_111_108_/");
    EXPECT_EQ(record.fileName, "99_97_114_111_108_.acc");
    EXPECT_EQ(record.firstName, "first");
    EXPECT_EQ(record.comment, "comment");
  }
}

TEST(AccountScannerTest, CutsLongFieldsAndCopesWithAMissingDirectory) {
  test::AccountTrees trees;
  // Over-long fields are cut, not rejected: first and last name to 64 characters, comment and
  // email to 128.
  PlaceFile(trees.Accounts() + "a.acc",
            "bob\r\npw\r\n" + std::string(70, 'f') + "\r\n" + std::string(70, 'l') + "\r\n" + std::string(140, 'c') +
                "\r\n" + std::string(140, 'e') + "\r\n");
  std::vector<AccountRecord> records = ScanAccounts(trees.Accounts());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].firstName, std::string(64, 'f'));
  EXPECT_EQ(records[0].lastName, std::string(64, 'l'));
  EXPECT_EQ(records[0].comment, std::string(128, 'c'));
  EXPECT_EQ(records[0].email, std::string(128, 'e'));
  // A directory that does not exist yields an empty list.
  EXPECT_TRUE(ScanAccounts(trees.Root() + "/nowhere/").empty());
}

TEST(AccountListTest, SortsAscendingWithoutRegardToCaseAndFindsNames) {
  std::vector<AccountRecord> records(4);
  const char* names[] = {"delta", "Alpha", "charlie", "BRAVO"};
  const char* mails[] = {"b@x", "", "A@x", "a@x"};
  for (size_t i = 0; i < records.size(); ++i) {
    records[i].userName = names[i];
    records[i].email = mails[i];
  }
  SortAccounts(records, AccountColumn::UserName);
  EXPECT_EQ(Names(records), (std::vector<std::string>{"Alpha", "BRAVO", "charlie", "delta"}));
  // Email order ignores case: Alpha's empty email comes first, BRAVO and charlie tie, and delta's
  // "b@x" ends the list.
  SortAccounts(records, AccountColumn::Email);
  // Equal texts ("A@x", "a@x") keep their previous order; sorting again changes nothing.
  EXPECT_EQ(Names(records), (std::vector<std::string>{"Alpha", "BRAVO", "charlie", "delta"}));
  SortAccounts(records, AccountColumn::Email);
  EXPECT_EQ(Names(records), (std::vector<std::string>{"Alpha", "BRAVO", "charlie", "delta"}));

  EXPECT_EQ(FindAccountNoCase(records, "bravo"), 1);
  // Only whole names match; a prefix returns -1.
  EXPECT_EQ(FindAccountNoCase(records, "brav"), -1);
  records.push_back(records[1]);
  records.back().userName = "bravo";
  EXPECT_EQ(FindAccount(records, "bravo"), 4);  // the exact name first
  // With no exact match, FindAccount falls back to the first name equal without regard to case,
  // here row 1.
  EXPECT_EQ(FindAccount(records, "Bravo"), 1);
}

}  // namespace
}  // namespace corvane::ledgerist
