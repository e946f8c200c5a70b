/*
 * Builds the account list window. The constructor creates the actions, menus, a single-selection
 * tree view over AccountListModel and the status bar, but no account is listed until start
 * receives the directory options and creates the AccountEditor. Every slot first checks editor_,
 * so the menu items do nothing before a successful start. The dialogs create, change or delete
 * files through the editor. The window then copies the result into the model with Append, Replace
 * or Remove instead of scanning the directory again, and it refreshes the user count.
 */
#include "ledgerist/main_window.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QShortcut>
#include <QStatusBar>
#include <QTreeView>
#include <new>

#include "ledgerist/about_dialog.h"
#include "ledgerist/account_list_model.h"
#include "ledgerist/account_scanner.h"
#include "ledgerist/ledgerist_icons.h"
#include "ledgerist/message_boxes.h"
#include "ledgerist/messages.h"
#include "ledgerist/new_user_dialog.h"
#include "ledgerist/user_properties_dialog.h"

namespace corvane::ledgerist {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(QString::fromLatin1(kTitle));
  setWindowIcon(LedgeristIcon());
  createActions();
  createMenus();
  createAccountView();
  createStatusBar();
  resize(640, 420);
}

MainWindow::~MainWindow() = default;

void MainWindow::createActions() {
  newAction_ = new QAction(tr("&New..."), this);
  newAction_->setShortcut(QKeySequence(Qt::Key_Insert));
  connect(newAction_, &QAction::triggered, this, &MainWindow::newUser);

  deleteAction_ = new QAction(tr("&Delete"), this);
  deleteAction_->setShortcut(QKeySequence(Qt::Key_Delete));
  connect(deleteAction_, &QAction::triggered, this, &MainWindow::deleteUser);

  propertiesAction_ = new QAction(tr("&Properties..."), this);
  // The menu shows the first: Alt+Enter. Enter alone works as well, on either Enter key.
  propertiesAction_->setShortcuts({QKeySequence(Qt::ALT | Qt::Key_Enter), QKeySequence(Qt::ALT | Qt::Key_Return),
                                   QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
  connect(propertiesAction_, &QAction::triggered, this, &MainWindow::userProperties);

  exitAction_ = new QAction(tr("E&xit"), this);
  exitAction_->setShortcut(QKeySequence(Qt::ALT | Qt::Key_X));
  connect(exitAction_, &QAction::triggered, this, &QWidget::close);

  // The about item shows no keys; Alt+/ and Alt+? open it from the window.
  aboutAction_ = new QAction(tr("&About ..."), this);
  connect(aboutAction_, &QAction::triggered, this, &MainWindow::about);
  for (QKeySequence keys : {QKeySequence(Qt::ALT | Qt::Key_Slash), QKeySequence(Qt::ALT | Qt::Key_Question)})
    connect(new QShortcut(keys, this), &QShortcut::activated, this, &MainWindow::about);
}

void MainWindow::createMenus() {
  QMenu* userMenu = menuBar()->addMenu(tr("&User"));
  userMenu->addAction(newAction_);
  userMenu->addAction(deleteAction_);
  userMenu->addAction(propertiesAction_);
  userMenu->addSeparator();
  userMenu->addAction(exitAction_);

  QMenu* helpMenu = menuBar()->addMenu(tr("&Help"));
  helpMenu->addAction(aboutAction_);
}

void MainWindow::createAccountView() {
  model_ = new AccountListModel(this);
  view_ = new QTreeView(this);
  view_->setModel(model_);
  view_->setRootIsDecorated(false);
  view_->setItemsExpandable(false);
  view_->setUniformRowHeights(true);
  view_->setAllColumnsShowFocus(true);
  view_->setSelectionMode(QAbstractItemView::SingleSelection);
  view_->setSelectionBehavior(QAbstractItemView::SelectRows);
  view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view_->setIconSize(QSize(16, 16));
  view_->setFrameShape(QFrame::StyledPanel);
  view_->setFrameShadow(QFrame::Sunken);

  QHeaderView* header = view_->header();
  header->setSectionsClickable(true);
  header->setSectionsMovable(false);
  header->setStretchLastSection(true);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // Every column starts at 110 pixels; fitColumns later fits every column except the last to its
  // contents.
  for (int column = 0; column < kAccountColumnCount; ++column) view_->setColumnWidth(column, 110);
  header->setMinimumSectionSize(75);
  // A click on a title sorts through the model instead of the view's own sorting; see
  // sortByColumn.
  connect(header, &QHeaderView::sectionClicked, this, &MainWindow::sortByColumn);
  // A double click on empty space leaves no selected row, so the properties dialog opens only over
  // a listed account.
  connect(view_, &QTreeView::doubleClicked, this, [this] {
    if (selectedRow() >= 0) userProperties();
  });

  setCentralWidget(view_);
  // Focus that is given to the window goes to the list instead.
  setFocusProxy(view_);
}

void MainWindow::createStatusBar() {
  usersLabel_ = new QLabel(this);
  statusBar()->addWidget(usersLabel_);
  updateStatusBar();
}

bool MainWindow::start(const std::optional<LedgeristOptions>& options) {
  if (!options) {
    MessageBoxes::Fatal(this, QString::fromLatin1(kRegKeysMissing));
    return false;
  }
  // The editor exists only once valid options have arrived, and the slots do nothing while it is
  // absent.
  editor_ = std::make_unique<AccountEditor>(*options);
  // Only running out of memory while scanning is caught here; it ends the program just as missing
  // options do.
  try {
    loadAccounts();
  } catch (const std::bad_alloc&) {
    MessageBoxes::Fatal(this, QString::fromLatin1(kInsufficientMemory));
    return false;
  }
  view_->setFocus();
  return true;
}

void MainWindow::loadAccounts() {
  // Updates stay off while the records are replaced, sorted and measured, so the view repaints
  // only once.
  view_->setUpdatesEnabled(false);
  model_->SetRecords(ScanAccounts(editor_->Options().accountDirectory));
  // Sorting by column 0 also selects the first row; when there are no rows there is nothing to
  // sort or select.
  if (model_->rowCount() > 0) sortByColumn(0);
  fitColumns();
  view_->setUpdatesEnabled(true);
  updateStatusBar();
}

void MainWindow::fitColumns() {
  // Wide enough for the listed texts, within reason; the last column takes what is left.
  for (int column = 0; column + 1 < kAccountColumnCount; ++column) {
    view_->resizeColumnToContents(column);
    // qBound keeps each column between 110 and 240 pixels: a content width of 80 becomes 110, and
    // 300 becomes 240.
    view_->setColumnWidth(column, qBound(110, view_->columnWidth(column), 240));
  }
}

void MainWindow::sortByColumn(int column) {
  if (column < 0 || column >= kAccountColumnCount) return;
  model_->SortBy(static_cast<AccountColumn>(column));
  // Always ascending: a second click on the same title does not reverse the order.
  view_->header()->setSortIndicatorShown(true);
  view_->header()->setSortIndicator(column, Qt::AscendingOrder);
  // After every sort the first row is selected, not the record that was selected before.
  if (model_->rowCount() > 0) selectRow(0);
}

void MainWindow::selectRow(int row) {
  QModelIndex index = model_->index(row, 0);
  view_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  view_->scrollTo(index);
}

int MainWindow::selectedRow() const {
  QModelIndex current = view_->currentIndex();
  // A current index is not enough on its own: its row must also be selected, otherwise the result
  // is -1, so a focused but deselected row is not acted on.
  if (!current.isValid() || !view_->selectionModel()->isRowSelected(current.row(), QModelIndex())) return -1;
  return current.row();
}

void MainWindow::updateStatusBar() {
  usersLabel_->setText(QString::fromLatin1(UsersText(model_->rowCount()).c_str()));
}

void MainWindow::newUser() {
  if (!editor_) return;
  // The dialog receives the listed records for its duplicate-name check. On acceptance the created
  // record is added to the model without scanning again.
  NewUserDialog dialog(*editor_, model_->Records(), this);
  if (dialog.exec() != QDialog::Accepted) return;
  model_->Append(dialog.Created());
  updateStatusBar();
}

void MainWindow::userProperties() {
  int row = selectedRow();
  if (!editor_ || row < 0) return;
  // The dialog keeps its own copy of the record. On acceptance the updated record replaces the
  // row, and that row is selected again.
  UserPropertiesDialog dialog(*editor_, model_->Record(row), this);
  if (dialog.exec() != QDialog::Accepted) return;
  model_->Replace(row, dialog.Updated());
  selectRow(row);
  updateStatusBar();
}

void MainWindow::deleteUser() {
  if (!editor_) return;
  int row = selectedRow();
  if (row < 0) {
    MessageBoxes::Warn(this, QString::fromLatin1(MessageText(Message::NoUserSelected).c_str()));
    return;
  }
  if (!MessageBoxes::Ask(this, QString::fromLatin1(MessageText(Message::ConfirmDelete).c_str()))) return;
  // Any message other than None from the editor is shown as the single CouldNotDelete text, and
  // the row stays in the list.
  if (editor_->Delete(model_->Record(row)) != Message::None) {
    MessageBoxes::Warn(this, QString::fromLatin1(MessageText(Message::CouldNotDelete).c_str()));
    return;
  }
  model_->Remove(row);
  updateStatusBar();
}

void MainWindow::about() {
  AboutDialog dialog(this);
  dialog.exec();
}

}  // namespace corvane::ledgerist
