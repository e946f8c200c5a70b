// The window and its dialogs, driven as a person would, offscreen. Message boxes go to a
// recorder that answers questions from a queue, so nothing modal waits for a click.
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <deque>
#include <functional>

#include "ledgerist/account_editor.h"
#include "ledgerist/account_list_model.h"
#include "ledgerist/main_window.h"
#include "ledgerist/message_boxes.h"
#include "tests/ledgerist/ledgerist_test_support.h"
#include "userdata/password_verifier.h"

using namespace corvane::ledgerist;

namespace {

// One message box as the test handler saw it, with its kind and text.
struct ShownBox {
  MessageBoxes::Kind kind;
  QString text;
};

// Runs `steps` on the modal dialog that the next exec() opens, then closes it if still open.
// The timer belongs to `owner`, so a dialog that never opened leaves nothing behind.
void OnNextDialog(QObject* owner, std::function<void(QDialog*)> steps) {
  // Parented to owner, so the timer goes away with the window if no exec() ever runs.
  auto* timer = new QTimer(owner);
  timer->setSingleShot(true);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, steps] {
    // deleteLater rather than delete, because the timer is still emitting timeout while this
    // lambda runs.
    timer->deleteLater();
    // If nothing modal is open when the timer fires, the steps are skipped.
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    steps(dialog);
    // Rejecting ends exec(), so the test code after the opening call still runs when the steps
    // left the dialog open.
    if (dialog->isVisible()) dialog->reject();
  });
  // A zero-interval single shot fires once control reaches an event loop, here the nested loop
  // inside the dialog's exec(). The caller must arm it right before the call that opens the
  // dialog.
  timer->start(0);
}

void Type(QDialog* dialog, const char* field, const QString& text) {
  auto* edit = dialog->findChild<QLineEdit*>(QString::fromLatin1(field));
  // QVERIFY2 returns from this function on failure, so a missing field is recorded as a failure
  // and nothing is typed.
  QVERIFY2(edit, field);
  // Clearing first makes each call replace the field's text instead of adding to it.
  edit->clear();
  QTest::keyClicks(edit, text);
}

void ClickButton(QDialog* dialog, const QString& text) {
  for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
    if (button->text() == text) {
      QTest::mouseClick(button, Qt::LeftButton);
      return;
    }
  }
  // Reached only when no button carries that exact text.
  QFAIL(qPrintable("no button " + text));
}

// Fills the four New User fields in turn. email defaults to empty, so any earlier text in that
// field is cleared.
void FillNewUser(QDialog* dialog, const QString& name, const QString& password, const QString& confirm,
                 const QString& email = QString()) {
  Type(dialog, "userName", name);
  Type(dialog, "email", email);
  Type(dialog, "password", password);
  Type(dialog, "confirmPassword", confirm);
}

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void fatalWithoutTheRegistryValues();
  void menusAndShortcuts();
  void startsSortedWithTheFirstSelected();
  void emptyListSelectsNothing();
  void newUserRefusesShortAndMismatchedPasswords();
  void newUserRefusesANameListedInAnotherCase();
  void newUserAsksBeforeReplacingAnUnlistedFile();
  void deleteAsksAndReportsAFileAlreadyRemoved();
  void deleteWithoutSelection();
  void sortByEmailTwiceStaysAscending();
  void propertiesShowLocationAndKeepThePassword();
  void messageBoxesCarryTheProgramTitle();

 private:
  QString statusText() const { return window_->statusBar()->findChild<QLabel*>()->text(); }
  QStringList column(int column) const;
  void addAccount(const std::string& name, const std::string& email = std::string());
  int selectedRow() const;

  std::unique_ptr<test::AccountTrees> trees_;
  std::unique_ptr<MainWindow> window_;
  // Every box the handler saw since init(), in the order shown.
  std::vector<ShownBox> shown_;
  // Answers handed to questions, front first; an empty queue answers false.
  std::deque<bool> answers_;
};

void MainWindowTest::init() {
  trees_ = std::make_unique<test::AccountTrees>();
  shown_.clear();
  answers_.clear();
  // The handler takes the place of every real box: it records the box and answers from answers_,
  // so a question never waits for a click.
  MessageBoxes::SetHandlerForTest([this](MessageBoxes::Kind kind, const QString& text) {
    shown_.push_back({kind, text});
    if (answers_.empty()) return false;
    bool answer = answers_.front();
    answers_.pop_front();
    return answer;
  });
  window_ = std::make_unique<MainWindow>();
  window_->show();
  // Keyboard tests send keys to the view, which needs an active window; init fails if activation
  // never comes.
  QApplication::setActiveWindow(window_.get());
  QVERIFY(QTest::qWaitForWindowActive(window_.get()));
}

void MainWindowTest::cleanup() {
  // The window is destroyed before its account trees are removed, and the recorder is cleared
  // last.
  window_.reset();
  trees_.reset();
  MessageBoxes::SetHandlerForTest(nullptr);
}

QStringList MainWindowTest::column(int column) const {
  QStringList texts;
  AccountListModel* model = window_->accountModel();
  // Reads display text row by row in model order, so after a sort the list shows the new order.
  for (int row = 0; row < model->rowCount(); ++row) texts << model->index(row, column).data().toString();
  return texts;
}

void MainWindowTest::addAccount(const std::string& name, const std::string& email) {
  // Writes an account file directly, bypassing the window, with password "abcd"; the callback
  // answers yes to any question. Accounts added this way appear only when start() later scans the
  // tree.
  AccountEditor editor(trees_->Options());
  AccountForm form;
  form.userName = name;
  form.email = email;
  form.password = form.confirmPassword = "abcd";
  QVERIFY(editor.Create(form, {}, [](const std::string&) { return true; }).Succeeded());
}

int MainWindowTest::selectedRow() const {
  QModelIndexList rows = window_->accountView()->selectionModel()->selectedRows();
  // -1 unless exactly one row is selected.
  return rows.size() == 1 ? rows[0].row() : -1;
}

void MainWindowTest::fatalWithoutTheRegistryValues() {
  // Starting without options fails and shows exactly one Fatal box with the re-install text.
  QVERIFY(!window_->start(std::nullopt));
  QCOMPARE(shown_.size(), size_t(1));
  QCOMPARE(shown_[0].kind, MessageBoxes::Kind::Fatal);
  QCOMPARE(shown_[0].text, QString("AccountDirectory/UserInfoDirectory RegKey(s) Missing: (RE-INSTALL)"));
}

void MainWindowTest::menusAndShortcuts() {
  QCOMPARE(window_->windowTitle(), QString("Corvane Ledgerist"));
  QList<QAction*> menus = window_->menuBar()->actions();
  QCOMPARE(menus.size(), 2);
  QCOMPARE(menus[0]->text(), QString("&User"));
  QCOMPARE(menus[1]->text(), QString("&Help"));
  QStringList items;
  // Separators appear as "-" and every other item as text|shortcut, so one comparison checks
  // order, labels and keys together.
  for (QAction* item : menus[0]->menu()->actions())
    items << (item->isSeparator() ? QString("-") : item->text() + "|" + item->shortcut().toString());
  QCOMPARE(items, QStringList({"&New...|Ins", "&Delete|Del", "&Properties...|Alt+Enter", "-", "E&xit|Alt+X"}));
  QCOMPARE(menus[1]->menu()->actions().size(), 1);
  QCOMPARE(menus[1]->menu()->actions()[0]->text(), QString("&About ..."));
  QStringList titles;
  for (int c = 0; c < 5; ++c) titles << window_->accountModel()->headerData(c, Qt::Horizontal).toString();
  QCOMPARE(titles, QStringList({"User Name", "First Name", "Last Name", "E-Mail", "Comment"}));

  // Insert opens "New User" from the list.
  QVERIFY(window_->start(trees_->Options()));
  QString title;
  OnNextDialog(window_.get(), [&title](QDialog* dialog) { title = dialog->windowTitle(); });
  // keyClick returns only after the timer's steps have run and the dialog has been rejected, so
  // title is already set on the next line.
  QTest::keyClick(window_->accountView(), Qt::Key_Insert);
  QCOMPARE(title, QString("New User"));
}

void MainWindowTest::startsSortedWithTheFirstSelected() {
  addAccount("delta");
  addAccount("Alpha");
  addAccount("charlie");
  QVERIFY(window_->start(trees_->Options()));
  // Added as delta, Alpha, charlie; start lists them by name without regard to case.
  QCOMPARE(column(0), QStringList({"Alpha", "charlie", "delta"}));
  // After start the first row is both selected and current.
  QCOMPARE(selectedRow(), 0);
  QCOMPARE(window_->accountView()->currentIndex().row(), 0);
  QCOMPARE(statusText(), QString("3 Users"));
}

void MainWindowTest::emptyListSelectsNothing() {
  QVERIFY(window_->start(trees_->Options()));
  QCOMPARE(statusText(), QString("0 Users"));
  QCOMPARE(selectedRow(), -1);
  QVERIFY(shown_.empty());
}

void MainWindowTest::newUserRefusesShortAndMismatchedPasswords() {
  QVERIFY(window_->start(trees_->Options()));
  bool stayedOpen = false;
  OnNextDialog(window_.get(), [&](QDialog* dialog) {
    // "abc" is refused as too short and "abcd" is accepted further down; each warning leaves the
    // dialog open.
    FillNewUser(dialog, "bob", "abc", "abc");
    ClickButton(dialog, "Create User");
    bool openAfterShort = dialog->isVisible();
    FillNewUser(dialog, "bob", "abcd", "abce");
    ClickButton(dialog, "Create User");
    stayedOpen = openAfterShort && dialog->isVisible();
    FillNewUser(dialog, "bob", "abcd", "abcd", "bob@example.org");
    // This valid third attempt closes the dialog itself, so no further box is shown and the
    // timer's reject is skipped.
    ClickButton(dialog, "Create User");
  });
  window_->newUser();
  QVERIFY(stayedOpen);
  QCOMPARE(shown_.size(), size_t(2));
  QCOMPARE(shown_[0].kind, MessageBoxes::Kind::Warning);
  QCOMPARE(shown_[0].text, QString("Password is too short."));
  QCOMPARE(shown_[1].text, QString("Passwords do not match."));
  QCOMPARE(column(0), QStringList({"bob"}));
  QCOMPARE(column(3), QStringList({"bob@example.org"}));
  QCOMPARE(statusText(), QString("1 Users"));
  std::string text = test::Contents(trees_->Accounts() + "98/111/98/98_111_98_/98_111_98_.acc");
  QCOMPARE(corvane::CheckVerifier(corvane::String(text.substr(5, text.find("\r\n", 5) - 5)), "abcd"), 1u);
}

void MainWindowTest::newUserRefusesANameListedInAnotherCase() {
  addAccount("Bob");
  QVERIFY(window_->start(trees_->Options()));
  OnNextDialog(window_.get(), [](QDialog* dialog) {
    // The list already holds "Bob", so "bOB" must be refused as the same name.
    FillNewUser(dialog, "bOB", "abcd", "abcd");
    ClickButton(dialog, "Create User");
    QVERIFY(dialog->isVisible());
  });
  window_->newUser();
  QCOMPARE(shown_.size(), size_t(1));
  QCOMPARE(shown_[0].text, QString("Account already exists for this User Name."));
  QCOMPARE(column(0), QStringList({"Bob"}));
}

void MainWindowTest::newUserAsksBeforeReplacingAnUnlistedFile() {
  const std::string path = trees_->Accounts() + "98/111/98/98_111_98_/98_111_98_.acc";
  // These bytes are not an account file, so the scan skips them: the list shows 0 Users while
  // bob's file path is taken.
  test::PlaceFile(path, "unreadable");
  QVERIFY(window_->start(trees_->Options()));
  QCOMPARE(statusText(), QString("0 Users"));
  // The first overwrite question is answered No, the second Yes.
  answers_ = {false, true};
  bool openAfterNo = false;
  OnNextDialog(window_.get(), [&](QDialog* dialog) {
    FillNewUser(dialog, "bob", "abcd", "abcd");
    ClickButton(dialog, "Create User");
    openAfterNo = dialog->isVisible();
    ClickButton(dialog, "Create User");
  });
  window_->newUser();
  QVERIFY(openAfterNo);
  QCOMPARE(shown_.size(), size_t(2));
  for (const ShownBox& box : shown_) {
    QCOMPARE(box.kind, MessageBoxes::Kind::Question);
    QCOMPARE(box.text, QString("Do you wish to overwrite the existing account file?"));
  }
  QCOMPARE(column(0), QStringList({"bob"}));
  // The Yes answer replaced the file with a real account for bob.
  QCOMPARE(test::Contents(path).substr(0, 5), std::string("bob\r\n"));
}

void MainWindowTest::deleteAsksAndReportsAFileAlreadyRemoved() {
  addAccount("alice");
  addAccount("bob");
  QVERIFY(window_->start(trees_->Options()));
  QCOMPARE(selectedRow(), 0);

  answers_ = {false};
  window_->deleteUser();  // "No": nothing happens
  QCOMPARE(shown_.back().text, QString("Do you really want to delete this user account?"));
  QCOMPARE(column(0), QStringList({"alice", "bob"}));

  // The selected account's file is removed behind the window's back, so the confirmed delete must
  // fail.
  std::remove((trees_->Accounts() + "97/108/105/99/97_108_105_99_101_/97_108_105_99_101_.acc").c_str());
  answers_ = {true};
  shown_.clear();
  window_->deleteUser();
  // Two boxes appear, the confirmation question and then the warning, and the row stays listed.
  QCOMPARE(shown_.size(), size_t(2));
  QCOMPARE(shown_[1].kind, MessageBoxes::Kind::Warning);
  QCOMPARE(shown_[1].text, QString("Could not delete user account."));
  QCOMPARE(column(0), QStringList({"alice", "bob"}));
  QCOMPARE(statusText(), QString("2 Users"));

  window_->accountView()->setFocus();
  // Down moves the selection to bob; Delete with a Yes answer then removes both the row and the
  // file.
  QTest::keyClick(window_->accountView(), Qt::Key_Down);
  QCOMPARE(selectedRow(), 1);
  answers_ = {true};
  QTest::keyClick(window_->accountView(), Qt::Key_Delete);
  QCOMPARE(column(0), QStringList({"alice"}));
  QCOMPARE(statusText(), QString("1 Users"));
  QVERIFY(!test::Exists(trees_->Accounts() + "98/111/98/98_111_98_/98_111_98_.acc"));
}

void MainWindowTest::deleteWithoutSelection() {
  addAccount("alice");
  QVERIFY(window_->start(trees_->Options()));
  // With nothing selected, deleteUser shows a single notice and asks no question.
  window_->accountView()->selectionModel()->clearSelection();
  window_->deleteUser();
  QCOMPARE(shown_.size(), size_t(1));
  QCOMPARE(shown_[0].text, QString("No user currently selected."));
  QCOMPARE(statusText(), QString("1 Users"));
}

void MainWindowTest::sortByEmailTwiceStaysAscending() {
  addAccount("alice", "zed@x");
  addAccount("bob", "Amy@x");
  addAccount("carol", "mia@x");
  QVERIFY(window_->start(trees_->Options()));
  QHeaderView* header = window_->accountView()->header();
  const QStringList ascending({"Amy@x", "mia@x", "zed@x"});
  for (int click = 0; click < 2; ++click) {
    // The middle of the E-Mail section in viewport coordinates, so the click lands on column 3.
    QPoint middle(header->sectionViewportPosition(3) + header->sectionSize(3) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, middle);
    // After either click the emails read ascending, bob's row is first and selected, and the sort
    // indicator stays ascending.
    QCOMPARE(column(3), ascending);
    QCOMPARE(column(0), QStringList({"bob", "carol", "alice"}));
    QCOMPARE(selectedRow(), 0);
    QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
  }
}

void MainWindowTest::propertiesShowLocationAndKeepThePassword() {
  addAccount("alice");
  addAccount("bob");
  QVERIFY(window_->start(trees_->Options()));
  const std::string path = trees_->Accounts() + "98/111/98/98_111_98_/98_111_98_.acc";
  const std::string before = test::Contents(path);
  window_->accountView()->setFocus();
  // Selects bob, the second row, before Alt+Return opens the properties dialog.
  QTest::keyClick(window_->accountView(), Qt::Key_Down);

  QString fileShown, dirShown, nameShown;
  bool nameReadOnly = false;
  OnNextDialog(window_.get(), [&](QDialog* dialog) {
    QCOMPARE(dialog->windowTitle(), QString("User Properties"));
    nameShown = dialog->findChild<QLineEdit*>("userName")->text();
    nameReadOnly = dialog->findChild<QLineEdit*>("userName")->isReadOnly();
    fileShown = dialog->findChild<QLineEdit*>("accountFile")->text();
    dirShown = dialog->findChild<QLineEdit*>("accountDir")->text();
    Type(dialog, "lastName", "Smith");
    Type(dialog, "password", "wxyz");
    ClickButton(dialog, "Update User");  // confirmation missing: refused, still open
    QVERIFY(dialog->isVisible());
    // With the password field empty again, the update keeps the stored verifier and writes the
    // changed last name.
    Type(dialog, "password", "");
    ClickButton(dialog, "Update User");
  });
  QTest::keyClick(window_->accountView(), Qt::Key_Return, Qt::AltModifier);
  QCOMPARE(nameShown, QString("bob"));
  QVERIFY(nameReadOnly);
  QCOMPARE(fileShown, QString("98_111_98_.acc"));
  QCOMPARE(dirShown, QString::fromStdString(trees_->Accounts() + "98/111/98/98_111_98_/"));
  QCOMPARE(shown_.size(), size_t(1));
  QCOMPARE(shown_[0].text, QString("Passwords do not match."));

  QCOMPARE(column(0), QStringList({"alice", "bob"}));
  QCOMPARE(column(2), QStringList({"", "Smith"}));
  QCOMPARE(selectedRow(), 1);
  // Line 2, the verifier, is written back exactly as it was.
  const std::string after = test::Contents(path);
  QCOMPARE(after.substr(0, after.find("\r\n", 5)), before.substr(0, before.find("\r\n", 5)));
  QVERIFY(after.find("\r\nSmith\r\n") != std::string::npos);
}

void MainWindowTest::messageBoxesCarryTheProgramTitle() {
  // The real boxes, closed by the timer: captions and icons as the program shows them.
  MessageBoxes::SetHandlerForTest(nullptr);
  QStringList seen;
  auto record = [&seen](QDialog* dialog) {
    auto* box = qobject_cast<QMessageBox*>(dialog);
    QVERIFY(box);
    seen << box->windowTitle() + "|" + QString::number(box->icon()) + "|" + box->text();
  };
  // Each timer is armed right before the box it should close, because it fires inside the next
  // modal loop.
  OnNextDialog(window_.get(), record);
  MessageBoxes::Warn(window_.get(), "Password is too short.");
  OnNextDialog(window_.get(), record);
  // Questions are expected with the information icon.
  MessageBoxes::Ask(window_.get(), "Do you really want to delete this user account?");
  OnNextDialog(window_.get(), record);
  // Fatal boxes add " (FATAL ERROR)" to the caption and use the critical icon.
  MessageBoxes::Fatal(window_.get(), "Insufficient Memory");
  QCOMPARE(seen, QStringList({
                     QString("Corvane Ledgerist|%1|Password is too short.").arg(QMessageBox::Warning),
                     QString("Corvane Ledgerist|%1|Do you really want to delete this user account?")
                         .arg(QMessageBox::Information),
                     QString("Corvane Ledgerist (FATAL ERROR)|%1|Insufficient Memory").arg(QMessageBox::Critical),
                 }));
}

// Builds a QApplication, then runs each private slot between init() and cleanup().
QTEST_MAIN(MainWindowTest)
#include "ledgerist_window_widget_test.moc"
