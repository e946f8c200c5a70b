/*
 * Exercises AccountEditor's Create, Update and Delete in a temporary tree: the six CRLF lines it
 * writes, the order and texts of its refusals, the confirmation asked before replacing an unlisted
 * file, directory errors, and agreement with the server's path form and verifier check. The
 * fixture's Create records every question the editor asks and answers each with one fixed value.
 * listed_ stands for the accounts a listing already showed and starts empty.
 */
#include "ledgerist/account_editor.h"

#include <gtest/gtest.h>

#include "ledgerist/account_file.h"
#include "tests/ledgerist/ledgerist_test_support.h"
#include "userdata/account_file.h"
#include "userdata/password_verifier.h"
#include "userdata/user_path.h"

namespace corvane::ledgerist {
namespace {

using test::Contents;
using test::Exists;
using test::PlaceFile;

// Bob's directory, the same below the accounts and the user-info trees.
constexpr char kBobLeaf[] = "98/111/98/98_111_98_/";
constexpr char kBobFile[] = "98/111/98/98_111_98_/98_111_98_.acc";

// Only name and passwords are set; every other field stays empty.
AccountForm Form(const std::string& name, const std::string& password, const std::string& confirm) {
  AccountForm form;
  form.userName = name;
  form.password = password;
  form.confirmPassword = confirm;
  return form;
}

class AccountEditorTest : public ::testing::Test {
 protected:
  EditOutcome Create(const AccountForm& form, bool answerYes = false) {
    questions_.clear();
    // The editor calls this only to confirm replacing a file that is not among listed_.
    return editor_.Create(form, listed_, [&](const std::string& question) {
      questions_.push_back(question);
      return answerYes;
    });
  }

  test::AccountTrees trees_;
  // Built from trees_.Options(), so trees_ must be declared above.
  AccountEditor editor_{trees_.Options()};
  std::vector<AccountRecord> listed_;
  std::vector<std::string> questions_;
};

TEST_F(AccountEditorTest, CreateWritesSixLinesWithAVerifierTheServerAccepts) {
  AccountForm form = Form("Bob", "secret", "secret");
  form.firstName = "Robert";
  form.lastName = "Smith";
  form.email = "bob@example.org";
  form.comment = "night shift";
  EditOutcome outcome = Create(form);
  ASSERT_TRUE(outcome.Succeeded()) << outcome.text;

  std::string text = Contents(trees_.Accounts() + kBobFile);
  const std::string& verifier = outcome.record.verifier;
  // Lines: name, verifier, first name, last name, comment, e-mail, each ended by CRLF.
  EXPECT_EQ(text, "Bob\r\n" + verifier + "\r\nRobert\r\nSmith\r\nnight shift\r\nbob@example.org\r\n");
  EXPECT_TRUE(IsVerifierText(String(verifier)));
  EXPECT_EQ(CheckVerifier(String(verifier), "secret"), 1u);
  // The password check is case sensitive.
  EXPECT_EQ(CheckVerifier(String(verifier), "Secret"), 0u);

  EXPECT_EQ(outcome.record.directory, trees_.Accounts() + kBobLeaf);
  EXPECT_EQ(outcome.record.fileName, "98_111_98_.acc");
  EXPECT_EQ(outcome.record.email, "bob@example.org");
  // Create also makes Bob's leaf directory in the user-info tree.
  EXPECT_TRUE(std::filesystem::is_directory(trees_.UserInfo() + kBobLeaf));
  EXPECT_TRUE(questions_.empty());
  // The verifier is for the owner's eyes only.
  EXPECT_EQ(std::filesystem::status(trees_.Accounts() + kBobFile).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // The server finds the file under its own path form and accepts the password from it.
  String serverPath = UserFilePath(String(trees_.Accounts()), String("  BOB "), kAccountExtension, PathForm::kServer);
  // The server's path for "  BOB ", with blanks and upper case, equals the editor's path, so both
  // sides map the name to the same file.
  EXPECT_EQ(serverPath.Std(), outcome.record.FullPath());
  AccountFileHead head;
  ASSERT_EQ(ReadAccountHead(serverPath, false, &head), AccountRead::kRead);
  EXPECT_EQ(CheckVerifier(head.verifier_text, "secret"), 1u);
}

TEST_F(AccountEditorTest, RefusesInputInTheDialogsOrder) {
  struct Case {
    AccountForm form;
    Message message;
    const char* text;
  } cases[] = {
      {Form("bob", "abcd", "abce"), Message::PasswordsDoNotMatch, "Passwords do not match."},
      {Form("bob", "ab", "abc"), Message::PasswordsDoNotMatch, "Passwords do not match."},
      {Form("bob", "abc", "abc"), Message::PasswordTooShort, "Password is too short."},
      {Form("", "abc", "abc"), Message::PasswordTooShort, "Password is too short."},
      {Form("", "abcd", "abcd"), Message::UserNameTooShort, "UserName is too short."},
      {Form(std::string(21, 'n'), "abcd", "abcd"), Message::FieldTooLong, "UserName is too long (at most 20 bytes)."},
      {Form("bob", std::string(65, 'p'), std::string(65, 'p')), Message::FieldTooLong,
       "Password is too long (at most 64 bytes)."},
      {Form("bo\nb", "abcd", "abcd"), Message::FieldHasLineBreak, "UserName must not contain line breaks."},
  };
  // Order shown by the cases: the match is checked before length ("ab" against "abc" is a
  // mismatch), and the password length before the name ("" with "abc" is a short password).
  for (const Case& c : cases) {
    EditOutcome outcome = Create(c.form);
    EXPECT_EQ(outcome.message, c.message) << c.form.userName << "/" << c.form.password;
    EXPECT_EQ(outcome.text, c.text);
  }
  AccountForm longComment = Form("bob", "abcd", "abcd");
  longComment.comment = std::string(129, 'c');
  EXPECT_EQ(Create(longComment).text, "Comment is too long (at most 128 bytes).");
  AccountForm twoLineMail = Form("bob", "abcd", "abcd");
  twoLineMail.email = "a@b\r\nevil";
  EXPECT_EQ(Create(twoLineMail).text, "E-Mail must not contain line breaks.");
  // None of the refused forms left a directory behind.
  EXPECT_FALSE(Exists(trees_.Accounts() + "98"));  // nothing was made for refused input

  // The limits themselves are allowed.
  AccountForm longest = Form(std::string(20, 'n'), std::string(64, 'p'), std::string(64, 'p'));
  // Limits are inclusive: name 20 bytes, password and first name 64, e-mail 128.
  longest.firstName = std::string(64, 'f');
  longest.email = std::string(128, 'e');
  EXPECT_TRUE(Create(longest).Succeeded());
  // Four bytes is the shortest password accepted.
  EXPECT_TRUE(Create(Form("four", "abcd", "abcd")).Succeeded());
}

TEST_F(AccountEditorTest, RefusesANameListedInAnotherCase) {
  ASSERT_TRUE(Create(Form("Bob", "abcd", "abcd")).Succeeded());
  // Bob, read back from disk, is now listed; "bOB" is refused as the same name before anything is
  // written.
  listed_.push_back(*ReadAccountFile(trees_.Accounts() + kBobFile, trees_.Accounts()));
  EditOutcome outcome = Create(Form("bOB", "wxyz", "wxyz"));
  EXPECT_EQ(outcome.message, Message::AccountExists);
  EXPECT_EQ(outcome.text, "Account already exists for this User Name.");
  EXPECT_EQ(Contents(trees_.Accounts() + kBobFile).substr(0, 5), "Bob\r\n");
}

TEST_F(AccountEditorTest, AsksBeforeReplacingAnUnlistedFile) {
  const std::string path = trees_.Accounts() + kBobFile;
  PlaceFile(path, "not an account");

  // A No gives Declined with empty text after exactly one question, and the file is untouched.
  EditOutcome declined = Create(Form("bob", "abcd", "abcd"), false);
  EXPECT_EQ(declined.message, Message::Declined);
  EXPECT_TRUE(declined.text.empty());
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_EQ(questions_[0], "Do you wish to overwrite the existing account file?");
  EXPECT_EQ(Contents(path), "not an account");

  EditOutcome replaced = Create(Form("bob", "abcd", "abcd"), true);
  ASSERT_TRUE(replaced.Succeeded());
  EXPECT_EQ(Contents(path).substr(0, 5), "bob\r\n");
}

TEST_F(AccountEditorTest, ReportsDirectoriesThatCannotBeMade) {
  // A regular file where the user-info leaf directory should go gives FileInTheWay.
  PlaceFile(trees_.UserInfo() + "98/111/98/98_111_98_", "a file where the leaf goes");
  EditOutcome blocked = Create(Form("bob", "abcd", "abcd"));
  EXPECT_EQ(blocked.message, Message::FileInTheWay);
  EXPECT_EQ(blocked.text, "File already exists with same name as directory to be created.");

  // Roots that do not exist make directory creation fail.
  AccountEditor nowhere(LedgeristOptions{trees_.Root() + "/missing/", trees_.Root() + "/missing/"});
  EditOutcome missing = nowhere.Create(Form("bob", "abcd", "abcd"), {}, [](const std::string&) { return true; });
  EXPECT_EQ(missing.message, Message::CouldNotCreateDirectory);
  EXPECT_EQ(missing.text, "Could not create directory.");
}

TEST_F(AccountEditorTest, UsesLedgeristsPathFormForBlanksAndHighBytes) {
  // A leading blank stays part of the path and the high byte appears as an unsigned value, each
  // byte as its own path component.
  ASSERT_TRUE(Create(Form(" B\xe9", "abcd", "abcd")).Succeeded());
  EXPECT_TRUE(Exists(trees_.Accounts() + "32/98/233/32_98_233_/32_98_233_.acc"));
  EXPECT_TRUE(std::filesystem::is_directory(trees_.UserInfo() + "32/98/233/32_98_233_"));
}

TEST_F(AccountEditorTest, UpdateKeepsOrReplacesThePassword) {
  EditOutcome created = Create(Form("Bob", "abcd", "abcd"));
  ASSERT_TRUE(created.Succeeded());
  const AccountRecord original = created.record;

  AccountForm personal;
  personal.firstName = "Robert";
  personal.email = "r@example.org";
  // Empty password fields keep the stored verifier.
  EditOutcome kept = editor_.Update(original, personal);
  ASSERT_TRUE(kept.Succeeded());
  EXPECT_EQ(kept.record.verifier, original.verifier);
  EXPECT_EQ(Contents(original.FullPath()), "Bob\r\n" + original.verifier + "\r\nRobert\r\n\r\n\r\nr@example.org\r\n");

  AccountForm mismatch = personal;
  mismatch.password = "wxyz";
  // A password without a confirmation, and below a confirmation without a password, both count as
  // a mismatch.
  EXPECT_EQ(editor_.Update(original, mismatch).message, Message::PasswordsDoNotMatch);
  mismatch.confirmPassword = "wxyz";
  mismatch.password.clear();
  EXPECT_EQ(editor_.Update(original, mismatch).message, Message::PasswordsDoNotMatch);
  AccountForm tooShort = personal;
  tooShort.password = tooShort.confirmPassword = "xyz";
  EXPECT_EQ(editor_.Update(original, tooShort).message, Message::PasswordTooShort);

  AccountForm newPassword = personal;
  newPassword.password = newPassword.confirmPassword = "wxyz";
  EditOutcome changed = editor_.Update(original, newPassword);
  ASSERT_TRUE(changed.Succeeded());
  // A new verifier is written and the old password no longer passes.
  EXPECT_NE(changed.record.verifier, original.verifier);
  EXPECT_EQ(CheckVerifier(String(changed.record.verifier), "wxyz"), 1u);
  EXPECT_EQ(CheckVerifier(String(changed.record.verifier), "abcd"), 0u);
}

TEST_F(AccountEditorTest, UpdateWritesWhereTheNameSaysAndRecreatesDirectories) {
  // An account found somewhere else (copied by hand) is written to its computed place.
  PlaceFile(trees_.Accounts() + "misc/old.ACC", "Bob\r\nclear\r\n\r\n\r\n\r\n\r\n");
  // The record's path is computed from the name, not from where the file was found; an upper-case
  // extension is still read.
  std::optional<AccountRecord> found = ReadAccountFile(trees_.Accounts() + "misc/old.ACC", trees_.Accounts());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->FullPath(), trees_.Accounts() + kBobFile);
  AccountForm form;
  form.lastName = "Smith";
  // Writes to the computed path, keeps the password line "clear" as it was, and recreates the
  // user-info leaf directory.
  ASSERT_TRUE(editor_.Update(*found, form).Succeeded());
  EXPECT_EQ(Contents(trees_.Accounts() + kBobFile), "Bob\r\nclear\r\n\r\nSmith\r\n\r\n\r\n");
  EXPECT_TRUE(std::filesystem::is_directory(trees_.UserInfo() + kBobLeaf));
}

TEST_F(AccountEditorTest, DeleteRemovesOnlyTheAccountFile) {
  EditOutcome created = Create(Form("bob", "abcd", "abcd"));
  ASSERT_TRUE(created.Succeeded());
  // A notes file next to the account, which Delete must leave alone.
  PlaceFile(trees_.Accounts() + "98/111/98/98_111_98_/98_111_98_.nts", "notes");
  EXPECT_EQ(editor_.Delete(created.record), Message::None);
  EXPECT_FALSE(Exists(created.record.FullPath()));
  EXPECT_TRUE(Exists(trees_.Accounts() + "98/111/98/98_111_98_/98_111_98_.nts"));
  // The file is already gone, so a second delete reports CouldNotDelete.
  EXPECT_EQ(editor_.Delete(created.record), Message::CouldNotDelete);
  EXPECT_EQ(MessageText(Message::CouldNotDelete), "Could not delete user account.");
}

}  // namespace
}  // namespace corvane::ledgerist
